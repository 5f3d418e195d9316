#!/usr/bin/env bash
# Builds the Debian package in build/package (or the folder given): a Release
# build for /usr with Debian's hardening flags, without tests or sanitizers,
# with the studio page (web/build, which keeps its build in build/web: after
# web/test it only copies the page) under /usr/share/vexo/studio, packed by
# CPack. Prints the path of the .deb. VEXO_LAUNCHER (ccache, as ./test sets
# it) runs the compilations.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/package}

"$root/scripts/deps.sh" package >&2
page=$("$root/web/build" "$build/studio" | tail -n 1)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DVEXO_BUILD_TESTS=OFF -DVEXO_BUILD_TOOL=ON -DVEXO_SANITIZE=OFF \
  -DVEXO_WERROR="${VEXO_WERROR:-OFF}" -DVEXO_STUDIO_PAGE="$page" \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  ${VEXO_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$VEXO_LAUNCHER"} >&2
cmake --build "$build" --parallel "${VEXO_JOBS:-$(nproc)}" >&2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >&2)
ls "$build"/*.deb
