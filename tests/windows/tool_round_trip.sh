#!/usr/bin/env bash
# tool_round_trip.sh LINUX_VEXO_TOOL WINDOWS_VEXO_TOOL_EXE
# The same commands through the Linux vexo-tool and through vexo-tool.exe
# under Wine, each in a folder of its own, with names outside the ANSI code
# page (a folder フォルダ, a picture 顔-12.png): every file they write is the
# same byte for byte, and so is what they print (the history's times
# aside). The Linux tool then reads the history that the Windows one wrote,
# and the Windows one exports into a new folder named with a backslash.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
linux_tool=$(realpath "$1")
windows_tool=$(realpath "$2")
data=$(cd "$here/../data" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-windows-round-trip.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL (tool round trip): $*" >&2
  exit 1
}

# The commands, run in the current folder by the tool "$@".
commands() {
  "$@" demo kaodata.dat
  mkdir -p フォルダ faces
  "$@" export kaodata.dat 12 フォルダ/顔-12.png
  "$@" export kaodata.dat 12 フォルダ/顔-12-x4.png --scale 4
  "$@" export kaodata.dat 1-20,300-307 faces/
  "$@" sheet kaodata.dat フォルダ/sheet.png
  cp kaodata.dat original.dat
  "$@" import kaodata.dat 40 フォルダ/顔-12.png
  "$@" import kaodata.dat 41 gradient.jpg --fit crop --dither fs
  "$@" import kaodata.dat 42 gradient.png --fit pad=White --dither ordered
  "$@" import kaodata.dat 43 eight.bmp --fit crop --dither none
  "$@" import kaodata.dat 44 eight.gif --fit crop --dither fs
  "$@" import kaodata.dat 45 eight.png --fit crop --dither fs --preview フォルダ/preview.png --scale 2
  "$@" export kaodata.dat 41 - >フォルダ/standard-output.png
  "$@" import kaodata.dat 46 - <フォルダ/standard-output.png
  "$@" diff original.dat kaodata.dat
  "$@" sheet kaodata.dat フォルダ/sheet-after.png
  "$@" export kaodata.dat 40-45 'フォルダ/face-{n:03}.png'
  "$@" undo kaodata.dat
  "$@" restore kaodata.dat 40 --original
  "$@" sheet-import kaodata.dat フォルダ/sheet-after.png
  "$@" history kaodata.dat
  "$@" check kaodata.dat
}

run_in() {  # FOLDER TOOL...
  local folder=$1
  shift
  mkdir -p "$folder"
  cp "$data"/gradient.jpg "$data"/gradient.png "$data"/eight.bmp "$data"/eight.gif "$data"/eight.png "$folder/"
  (cd "$folder" && TZ=UTC commands "$@" >"$work/$(basename "$folder").out" 2>&1) ||
    { cat "$work/$(basename "$folder").out" >&2; fail "a command failed in $(basename "$folder")"; }
}

run_in "$work/linux" "$linux_tool"
run_in "$work/windows" "$here/../../scripts/windows/wine-run.sh" "$windows_tool"

# Every file alike, and no other file on either side.
(cd "$work/linux" && find . -type f | LC_ALL=C sort) >"$work/linux.files"
(cd "$work/windows" && find . -type f | LC_ALL=C sort) >"$work/windows.files"
diff -u "$work/linux.files" "$work/windows.files" || fail "the two tools left different files"
grep -q '^./フォルダ/顔-12.png$' "$work/windows.files" || fail "no フォルダ/顔-12.png written"
compared=0
while read -r file; do
  case $file in ./kaodata.dat.history) continue ;; esac  # holds the times of writing
  cmp "$work/linux/$file" "$work/windows/$file" || fail "$file differs"
  compared=$((compared + 1))
done <"$work/linux.files"

# What they printed: line ends aside (the console's CR LF), and the history
# listing's times, the same.
times='s/[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/TIME/g'
sed -E "$times" "$work/linux.out" >"$work/linux.text"
tr -d '\r' <"$work/windows.out" | sed -E "$times" >"$work/windows.text"
diff -u "$work/linux.text" "$work/windows.text" || fail "the two tools printed different things"

# The history that Windows wrote, read on Linux: the same listing, a clean check.
(cd "$work/windows" && TZ=UTC "$linux_tool" history kaodata.dat | sed -E "$times") >"$work/cross.text"
(cd "$work/linux" && TZ=UTC "$linux_tool" history kaodata.dat | sed -E "$times") >"$work/own.text"
diff -u "$work/own.text" "$work/cross.text" || fail "the Windows history reads differently on Linux"
(cd "$work/windows" && "$linux_tool" check kaodata.dat >/dev/null) || fail "the Windows history does not check on Linux"
[[ $(wc -l <"$work/own.text") -gt 5 ]] || fail "the history is nearly empty"

# A new folder named as Windows names folders, with a backslash at its end:
# the batch goes into it, as into faces/.
(cd "$work/windows" && "$here/../../scripts/windows/wine-run.sh" "$windows_tool" export kaodata.dat 1-5 "new\\" \
  >"$work/backslash.out" 2>&1) || { cat "$work/backslash.out" >&2; fail "export into new\\ failed"; }
for n in 001 002 003 004 005; do
  cmp "$work/linux/faces/$n.png" "$work/windows/new/$n.png" || fail "new\\$n.png is not faces/$n.png"
done
echo "tool round trip: $compared files the same byte for byte, the output the same, the Windows history read on Linux," \
  "a new folder named with a backslash"
