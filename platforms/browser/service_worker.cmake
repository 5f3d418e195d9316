# cmake -DSITE=... -DTEMPLATE=web/sw.js -P service_worker.cmake: the service
# worker of the site, its cache named by the digest of every other file there,
# so that a new build is a new cache.
file(GLOB files ${SITE}/*)
list(REMOVE_ITEM files ${SITE}/sw.js)
list(SORT files)
set(all "")
foreach(file ${files})
  file(SHA256 ${file} digest)
  string(APPEND all "${digest}")
endforeach()
string(SHA256 digest "${all}")
string(SUBSTRING ${digest} 0 16 DIGEST)
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
