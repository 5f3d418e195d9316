#!/usr/bin/env bash
# Builds the Windows programs on Debian: vexo.exe, vexo-tool.exe and
# vexo-demo.exe, 64-bit, static, cross-compiled with mingw-w64.
#   scripts/windows.sh [--tests] [--package] [BUILD_FOLDER]
# BUILD_FOLDER (build/windows by default) keeps programs/ the CMake build,
# and with --package the portable zip vexo-VERSION-windows-x64.zip and,
# where makensis is installed, the installer vexo-VERSION-windows-x64-setup.exe. --tests builds the tests
# of the Windows build too (tests/windows/run.sh runs them under Wine).
# VEXO_LAUNCHER (ccache, as ./test sets it) runs the compilations.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tests=OFF
package=false
build=$root/build/windows
for argument in "$@"; do
  case $argument in
    --tests) tests=ON ;;
    --package) package=true ;;
    -*) echo "usage: $0 [--tests] [--package] [BUILD_FOLDER]" >&2; exit 2 ;;
    *) build=$argument ;;
  esac
done
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${VEXO_JOBS:-$(nproc)}

"$root/scripts/deps.sh" windows
# The libraries, built from Debian's source packages by scripts/windows-deps.sh
# once per machine and kept between checkouts (scripts/machine_cache.sh), in
# a folder named by everything they depend on: once built, a folder is never
# built again in place, so another checkout may use it at the same time.
# shellcheck source=scripts/machine_cache.sh
source "$root/scripts/machine_cache.sh"
fingerprint=$("$root/scripts/windows-deps.sh" --fingerprint)
deps=$(machine_cache windows-deps -- "$fingerprint")
with_cache_lock "$deps" "$root/scripts/windows-deps.sh" "$deps"

programs=$build/programs
export WINEPREFIX=$programs/wine
cmake -S "$root" -B "$programs" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
      -DVEXO_WINDOWS_PREFIX="$deps/prefix" -DCMAKE_BUILD_TYPE=Release -DVEXO_BUILD_TESTS=$tests \
      -DVEXO_WERROR="${VEXO_WERROR:-OFF}" \
      ${VEXO_LAUNCHER:+-DCMAKE_CXX_COMPILER_LAUNCHER="$VEXO_LAUNCHER"} >/dev/null
cmake --build "$programs" --parallel "$jobs"

$package || exit 0
version=$(sed -n 's/^inline constexpr const char\* kVersion = "\(.*\)";$/\1/p' \
            "$programs/generated/version/vexo_version.hpp")
name=vexo-$version-windows-x64
stage=$build/package/$name
rm -rf "$build/package"
mkdir -p "$stage/licences" "$stage/demo"
cp "$programs"/vexo.exe "$programs"/vexo-tool.exe "$programs"/vexo-demo.exe "$stage/"
# Text files with Windows line ends, so that Notepad of any age shows them.
to_crlf() { sed 's/$/\r/' "$1" >"$2"; }
to_crlf "$root/packaging/windows/README.txt" "$stage/README.txt"
to_crlf "$root/LICENSE" "$stage/LICENSE.txt"
for licence in "$deps/prefix/licences"/*.txt; do to_crlf "$licence" "$stage/licences/$(basename "$licence")"; done
# The face cascade compiled into vexo-tool.exe: its notice, as the build took it.
to_crlf "$programs/generated/face-cascades.txt" "$stage/licences/opencv-data.txt"
"$root/scripts/windows/wine-run.sh" "$stage/vexo-demo.exe" "$stage/demo/kaodata.dat" >/dev/null

# The same bytes from the same sources: every file dated the release day,
# the names in one order, no extra fields of the build machine.
epoch=$(date -u -d "$(sed -n 's/^## '"${version//./\\.}"' (\([0-9-]*\))$/\1/p' "$root/CHANGELOG.md")" +%s)
find "$stage" -exec touch -h -d "@$epoch" {} +
rm -f "$build/$name.zip"
(cd "$build/package" && find "$name" | LC_ALL=C sort | TZ=UTC zip -q -X -D -9 "$build/$name.zip" -@)
echo "-- $build/$name.zip ($(stat -c %s "$build/$name.zip") bytes)"

if command -v makensis >/dev/null; then
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DSTAGE="$stage" -DOUT="$build/$name-setup.exe" \
           -DICON="$programs/generated/windows/vexo.ico" "$root/packaging/windows/vexo.nsi" >/dev/null
  echo "-- $build/$name-setup.exe ($(stat -c %s "$build/$name-setup.exe") bytes)"
fi
