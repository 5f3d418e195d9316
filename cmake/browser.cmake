# The browser page's build: the same folder libraries, compiled by Debian's
# emscripten (web/build configures this tree under emcmake). Included by the
# top CMakeLists.txt in place of the desktop's finds. The C libraries come
# from web/deps (built for WebAssembly from Debian's source packages) in
# VEXO_WEB_PREFIX; the header-only ones (CLI11, nlohmann/json) are the system's,
# seen through a folder of their own so that the system's C headers stay out.
# What the page is made of is platforms/browser/CMakeLists.txt.
if(VEXO_BUILD_TESTS)
  message(FATAL_ERROR "the browser build has no tests of its own (web/test runs the page); configure with "
                      "-DVEXO_BUILD_TESTS=OFF")
endif()
set(VEXO_WEB_PREFIX "" CACHE PATH "The C libraries built for WebAssembly (web/deps prints it)")
if(NOT IS_DIRECTORY "${VEXO_WEB_PREFIX}/include")
  message(FATAL_ERROR "VEXO_WEB_PREFIX (${VEXO_WEB_PREFIX}) holds no libraries: run web/build, which builds "
                      "them with web/deps")
endif()

# Every object: C++ exceptions as the desktop build has them.
add_compile_options(-fexceptions)
add_link_options(-fexceptions)

list(APPEND CMAKE_FIND_ROOT_PATH ${VEXO_WEB_PREFIX})
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(JPEG REQUIRED)
# The targets the desktop gets from pkg-config, made from the prefix's files.
function(vexo_web_library target)
  set(files)
  foreach(name ${ARGN})
    find_library(VEXO_WEB_LIBRARY_${name} ${name} REQUIRED)
    list(APPEND files ${VEXO_WEB_LIBRARY_${name}})
  endforeach()
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} SYSTEM INTERFACE ${VEXO_WEB_PREFIX}/include)
  target_link_libraries(${target} INTERFACE ${files})
endfunction()
vexo_web_library(PkgConfig::WEBP webpdemux webp)
vexo_web_library(PkgConfig::LCMS2 lcms2)

set(VEXO_SYSTEM_HEADERS ${CMAKE_BINARY_DIR}/system_headers)
file(MAKE_DIRECTORY ${VEXO_SYSTEM_HEADERS})
if(NOT IS_DIRECTORY /usr/include/CLI)
  message(FATAL_ERROR "/usr/include/CLI is missing: scripts/deps.sh tool installs it")
endif()
file(CREATE_LINK /usr/include/CLI ${VEXO_SYSTEM_HEADERS}/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${VEXO_SYSTEM_HEADERS})
if(NOT IS_DIRECTORY /usr/include/nlohmann)
  message(FATAL_ERROR "/usr/include/nlohmann is missing: scripts/deps.sh web installs it")
endif()
file(CREATE_LINK /usr/include/nlohmann ${VEXO_SYSTEM_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VEXO_SYSTEM_HEADERS})

# --version of the tool's commands (cmake/install.cmake does this on the desktop).
configure_file(${CMAKE_SOURCE_DIR}/cmake/vexo_version.hpp.in ${CMAKE_BINARY_DIR}/generated/version/vexo_version.hpp
               @ONLY)
add_library(vexo_version INTERFACE)
target_include_directories(vexo_version INTERFACE ${CMAKE_BINARY_DIR}/generated/version)

# The build-time converters run under node, as WebAssembly programs that read
# and write the machine's files (CMAKE_CROSSCOMPILING_EMULATOR runs them).
set(VEXO_NODE_PROGRAM_OPTIONS -sNODERAWFS=1 -sENVIRONMENT=node -sALLOW_MEMORY_GROWTH=1)
