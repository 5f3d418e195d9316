#!/usr/bin/env bash
# tests/windows/run.sh LINUX_BUILD_DIR: the Windows build and its tests, as
# ./test runs them. Builds the programs, their tests, the zip and the
# installer (scripts/windows.sh, in build/windows, whose libraries are built
# once and kept), then under Wine: the unit and flow tests, the Windows
# file-layer tests and the fuzz corpora, the tool's round trips against the
# Linux build of LINUX_BUILD_DIR (the face options on the photos of
# tests/photos/fetch.sh too), the tool on a full disk, one editor
# session in Xvfb and a failure of the editor shown in a message box. Last, what makes the
# build reproducible and the zip's contents. Prints the time it took.
#
# Where Wine or the cross compilers cannot be installed or Wine cannot run a
# program, it says so in one line beginning "SKIPPED" and does nothing else.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
linux_build=$(realpath "$1")
build=$root/build/windows
programs=$build/programs
started=$SECONDS

skip() {
  echo "SKIPPED: the Windows build and its tests: $*"
  exit 0
}
"$root/scripts/deps.sh" windows >"$build.deps.log" 2>&1 ||
  skip "the cross compilers or Wine cannot be installed here ($(tail -1 "$build.deps.log"))"
rm -f "$build.deps.log"
command -v wine >/dev/null || skip "no wine after installing it"

# The build runs its generators under Wine: first, whether Wine runs a program.
export WINEPREFIX=$programs/wine
mkdir -p "$build/probe"
printf 'int main(void) { return 7; }\n' >"$build/probe/probe.c"
x86_64-w64-mingw32-gcc-posix "$build/probe/probe.c" -o "$build/probe/probe.exe"
trap 'wineserver -k 2>/dev/null || true' EXIT
status=0
"$root/scripts/windows/wine-run.sh" "$build/probe/probe.exe" >"$build/probe/wine.log" 2>&1 || status=$?
[[ $status -eq 7 ]] || skip "Wine cannot run a program here (status $status: $(tail -1 "$build/probe/wine.log"))"

# One Wine server, with Wine's own system processes, for the build's
# generators and the tests: a server left to exit after each program can be
# caught exiting by the next one, which then fails at once with no word.
# Started here, not inside a test, whose output pipe they would hold open.
# (The probe's server must have gone first: -p refuses while one runs.)
wineserver -w
wineserver -p </dev/null >/dev/null 2>&1
"$root/scripts/windows/wine-run.sh" "$build/probe/probe.exe" </dev/null >/dev/null 2>&1 || true

VEXO_JOBS=${VEXO_JOBS:-$(nproc)} "$root/scripts/windows.sh" --tests --package "$build"
echo "-- built in $((SECONDS - started)) s"

echo "-- the unit, flow and file-layer tests under Wine"
ctest --test-dir "$programs" --output-on-failure --timeout 600
# The editor's session below needs a server started with its own display.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true

echo "-- vexo-tool.exe against the Linux vexo-tool"
bash "$root/tests/windows/tool_round_trip.sh" "$linux_build/vexo-tool" "$programs/vexo-tool.exe"

echo "-- vexo-tool.exe against the Linux vexo-tool on photos, with the face options"
bash "$root/tests/windows/face_round_trip.sh" "$linux_build/vexo-tool" "$programs/vexo-tool.exe" \
  "$("$root/tests/photos/fetch.sh")"

echo "-- vexo-tool.exe on a full disk"
bash "$root/tests/windows/full_disk.sh" "$programs/vexo-tool.exe"

echo "-- an editor session under Wine, and a failure in a message box"
bash "$root/tests/windows/editor_session.sh" "$programs/vexo.exe" "$linux_build" "$build/editor-under-wine.png"
bash "$root/tests/windows/error_box.sh" "$programs/vexo.exe" "$linux_build"

echo "-- reproducible programs and zip, the zip's contents"
zip=$(find "$build" -maxdepth 1 -name 'vexo-*-windows-x64.zip')
first=$(sha256sum "$zip")
"$root/scripts/windows.sh" --tests --package "$build" >/dev/null
[[ $(sha256sum "$zip") == "$first" ]] || { echo "FAIL: the zip packed again differs" >&2; exit 1; }
python3 "$root/tests/windows/check_release.py" "$programs" "$zip"

echo "-- the Windows build and its tests took $((SECONDS - started)) s"
