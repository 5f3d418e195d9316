#!/usr/bin/env bash
# face_round_trip.sh LINUX_VEXO_TOOL WINDOWS_VEXO_TOOL_EXE PHOTOS
# The face options through the Linux vexo-tool and through vexo-tool.exe
# under Wine on the test photos of tests/photos/fetch.sh (in PHOTOS): every
# preview (--fit face with each dither, --tone face, a face given by hand, a
# batch's contact sheet) is the same byte for byte, and so is what they print
# (the face each --json reports among it).
set -euo pipefail
linux_tool=$(realpath "$1")
windows_tool=$(realpath "$2")
photos=$(realpath "$3")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-windows-faces.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL (faces round trip): $*" >&2
  exit 1
}

commands() {
  "$@" demo kaodata.dat
  for photo in astronaut.png 227943776_1.jpg 230501201_1.jpg messi5.jpg home.jpg; do
    for dither in fs ordered blue; do
      "$@" import kaodata.dat 1 "$photo" --fit face --dither "$dither" --preview "${photo%.*}-$dither.png"
    done
    "$@" import kaodata.dat 1 "$photo" --fit face --tone face --preview "${photo%.*}-tone.png" --scale 2
    # The face found (or guessed), as the page's face box is placed.
    "$@" import kaodata.dat 1 "$photo" --fit face --dry-run --json
  done
  "$@" import kaodata.dat 1 astronaut.png --face 150,60,120,120 --tone face --preview astronaut-by-hand.png
  cp astronaut.png 010.png
  cp 227943776_1.jpg 011.jpg
  "$@" import kaodata.dat 010.png 011.jpg --fit face --tone face --preview batch-sheet.png
}

for side in linux windows; do
  mkdir -p "$work/$side"
  cp "$photos"/*.png "$photos"/*.jpg "$work/$side/"
done
(cd "$work/linux" && commands "$linux_tool" >"$work/linux.out" 2>&1) ||
  { cat "$work/linux.out" >&2; fail "a command failed on Linux"; }
(cd "$work/windows" && commands "$here/../../scripts/windows/wine-run.sh" "$windows_tool" >"$work/windows.out" 2>&1) ||
  { cat "$work/windows.out" >&2; fail "a command failed under Wine"; }

compared=0
while read -r file; do
  cmp "$work/linux/$file" "$work/windows/$file" || fail "$file differs"
  compared=$((compared + 1))
done < <(cd "$work/linux" && find . -name '*.png' -newer kaodata.dat | LC_ALL=C sort)
[[ $compared -ge 20 ]] || fail "only $compared previews were written"
diff <(tr -d '\r' <"$work/linux.out") <(tr -d '\r' <"$work/windows.out") || fail "they printed different lines"
grep -q "messi5.jpg: warning: no face found; the centre crop is used" "$work/linux.out" ||
  fail "no warning of the photo without a face"
grep -q '"source": "found"' "$work/linux.out" || fail "no face reported found"
grep -q '"source": "guessed"' "$work/linux.out" || fail "no face reported guessed"
echo "-- the face options: $compared previews the same from both tools"
