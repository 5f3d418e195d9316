#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it: the desktop
# entry and the metainfo validate, the package holds every installed file,
# its programs run from the package unpacked into a temporary root, lintian
# reports no error or warning, both manual pages render without warnings,
# apt can install it, its vexo-tool studio serves its page to headless
# Chromium (tests/web/served_test.py), and the desktop entry's Studio action
# serves the folder used last (tests/package/studio_start.py).
# Also `cmake --install` of the same build into a prefix installs every file.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
# The build's output is shown only when it fails.
if ! deb=$("$root/scripts/package.sh" 2>"$unpacked/build.log"); then
  cat "$unpacked/build.log" >&2
  echo "FAIL: the package did not build" >&2
  exit 1
fi
rm "$unpacked/build.log"
echo "package: $deb"

expected=(
  usr/bin/vexo
  usr/bin/vexo-tool
  usr/share/applications/vexo.desktop
  usr/share/metainfo/io.github.vexo.vexo.metainfo.xml
  usr/share/icons/hicolor/16x16/apps/vexo.png
  usr/share/icons/hicolor/32x32/apps/vexo.png
  usr/share/icons/hicolor/48x48/apps/vexo.png
  usr/share/icons/hicolor/64x64/apps/vexo.png
  usr/share/icons/hicolor/128x128/apps/vexo.png
  usr/share/man/man1/vexo.1.gz
  usr/share/man/man1/vexo-tool.1.gz
  usr/share/bash-completion/completions/vexo
  usr/share/bash-completion/completions/vexo-tool
  usr/share/doc/vexo/README.md
  usr/share/doc/vexo/docs/ARCHITECTURE.md
  usr/share/doc/vexo/CHANGELOG.md
  usr/share/doc/vexo/changelog.gz
  usr/share/doc/vexo/copyright
  usr/share/vexo/studio/index.html
  usr/share/vexo/studio/studio.js
  usr/share/vexo/studio/served.js
  usr/share/vexo/studio/preview.js
  usr/share/vexo/studio/paint.js
  usr/share/vexo/studio/vexo.js
  usr/share/vexo/studio/vexo.wasm
)
listing=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's|^\./||')
for file in "${expected[@]}"; do
  grep -qxF "$file" <<<"$listing" || fail "dpkg-deb -c does not list $file"
done

prefix="$unpacked/prefix"
cmake --install "$(dirname "$deb")" --prefix "$prefix" >/dev/null || fail "cmake --install into a prefix failed"
for file in "${expected[@]}"; do
  [[ -f "$prefix/${file#usr/}" ]] || fail "cmake --install --prefix did not install ${file#usr/}"
done
[[ $("$prefix/bin/vexo-tool" --version) == vexo-tool* ]] || fail "vexo-tool installed into a prefix does not run"

depends=$(dpkg-deb -f "$deb" Depends)
for library in libsdl2 libpng libjpeg62-turbo libwebp7 libwebpdemux2 liblcms2 libc6; do
  grep -q "$library" <<<"$depends" || fail "Depends has no $library: $depends"
done

# apt can install it: its dependencies resolve (simulated, nothing changes).
# --reinstall, so that a machine where this version is installed already
# simulates the install too instead of saying it is the newest version.
simulated=$(apt-get install --simulate --reinstall "$deb" 2>&1)
grep -q '^Inst vexo ' <<<"$simulated" || fail "apt-get install --simulate of the package failed: $(tail -n 3 <<<"$simulated")"

dpkg-deb -x "$deb" "$unpacked"
[[ -d "$unpacked/usr" ]] || fail "dpkg-deb -x unpacked no usr/"
version=$(dpkg-deb -f "$deb" Version)
[[ $("$unpacked/usr/bin/vexo-tool" --version) == "vexo-tool $version" ]] || fail "the unpacked vexo-tool --version is not $version"
[[ $(env -u DISPLAY "$unpacked/usr/bin/vexo" --version) == "vexo $version" ]] || fail "the unpacked vexo --version is not $version"
if "$unpacked/usr/bin/vexo-tool" demo "$unpacked/kaodata.dat" >/dev/null; then
  size=$(stat -c %s "$unpacked/kaodata.dat")
  [[ $size -eq $((307 * 1920)) ]] || fail "the unpacked vexo-tool demo wrote $size bytes"
else
  fail "the unpacked vexo-tool demo failed"
fi

# vexo-tool studio from the unpacked package serves the page installed
# beside it (no --page) and passes the studio test.
if ! /usr/bin/python3 "$root/tests/web/served_test.py" - "$unpacked/usr/bin/vexo-tool" >"$unpacked/served.log" 2>&1; then
  cat "$unpacked/served.log" >&2
  fail "the packaged studio page did not pass tests/web/served_test.py"
fi

# The desktop entry's Studio action, as the desktop runs it, serves the folder
# the editor would open with the page installed beside vexo-tool.
if ! /usr/bin/python3 "$root/tests/package/studio_start.py" "$unpacked/usr/bin/vexo-tool" \
    --desktop "$unpacked/usr/share/applications/vexo.desktop" >"$unpacked/start.log" 2>&1; then
  cat "$unpacked/start.log" >&2
  fail "the desktop's Studio action failed (tests/package/studio_start.py)"
fi

# Both validators succeed and report nothing (appstreamcli prints a verdict).
if ! report=$(desktop-file-validate "$unpacked/usr/share/applications/vexo.desktop" 2>&1) || [[ -n $report ]]; then
  fail "desktop-file-validate: $report"
fi
metainfo="$unpacked/usr/share/metainfo/io.github.vexo.vexo.metainfo.xml"
if ! report=$(appstreamcli validate --no-net --pedantic "$metainfo" 2>&1) || grep -qE '^[EWI]:' <<<"$report"; then
  fail "appstreamcli validate: $report"
fi

for page in vexo vexo-tool; do
  warnings=$(MANWIDTH=80 man --warnings=w -E UTF-8 -l "$unpacked/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [[ -z $warnings ]] || fail "man -l $page.1.gz: $warnings"
done

# Errors and warnings fail; the information tags are printed.
lintian_report=$(lintian --fail-on error,warning --display-info "$deb" 2>&1)
status=$?
grep -v 'running with root privileges' <<<"$lintian_report" | grep -v '^N:' || true
if [[ $status -ne 0 ]] || grep -qE '^[EW]:' <<<"$lintian_report"; then
  fail "lintian reported errors or warnings"
fi

[[ $failures -eq 0 ]] && echo "package: all checks passed"
exit $((failures > 0))
