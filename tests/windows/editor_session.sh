# editor_session.sh VEXO_EXE LINUX_BUILD_DIR [SCREENSHOT.png]
# vexo.exe under Wine in an X server of its own, driven by xdotool as the
# end-to-end tests drive the Linux editor (tests/e2e/lib.sh): View of record
# 42 leaves sip.dat and bin.dat as on Linux, Copy of record 5 to 9, an Edit
# of record 5 painted and saved as record 11. Afterwards the archive is
# checked byte for byte and its history read by the Linux vexo-tool.
# With SCREENSHOT.png, the View screen is kept there.
set -euo pipefail
windows_exe=$(realpath "$1")
shot_copy=${3:-}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
wrapper=$(mktemp "${TMPDIR:-/tmp}/vexo-under-wine.XXXXXX")
printf '#!/bin/sh\nexec %q %q "$@"\n' "$here/../../scripts/windows/wine-run.sh" "$windows_exe" >"$wrapper"
chmod +x "$wrapper"
set -- "$wrapper" "$2"
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"
trap 'cleanup; rm -f "$wrapper"' EXIT

readonly VIEWED=42 SOURCE=5 TARGET=9 SAVED=11
random_archive
launch
view_record "$VIEWED"
wait_for_portrait "$VIEWED"
[[ -z "$shot_copy" ]] || cp "$SHOT" "$shot_copy"
expected_hex=$(od -An -v -tx1 -j $(((VIEWED - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | tr -d ' \n' | tr a-f A-F)
[[ "$(cat "$WORK_DIR/sip.dat")" == "$expected_hex" ]] || fail "sip.dat is not record $VIEWED as hexadecimal text"
od -An -v -tu1 -j $(((VIEWED - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | xargs -n 1 | awk '
    function bits(v,   s, i) { s = ""; for (i = 7; i >= 0; i--) s = s (int(v / 2 ^ i) % 2); return s }
    { group = group bits($1) }
    NR % 3 == 0 { printf "\"%s\"\r\n", group; group = "" }' >"$E2E_TMP/expected_bin.dat"
cmp -s "$WORK_DIR/bin.dat" "$E2E_TMP/expected_bin.dat" || fail "bin.dat is not record $VIEWED as bit rows"
send_keys space
wait_for_menu "the main menu after View"

send_keys 3
type_text "$SOURCE"
send_keys Return
type_text "$TARGET"
send_keys Return
wait_for_screen "the end of Copy" "text 15 1 2 0 15" "text 16 1 30 0 15" "text 14 1 30 0 15"
send_keys space
wait_for_menu "the main menu after Copy"

# Edit of record 5 (loaded through View): pixel (1, 1) red, (2, 1) green, saved as 11.
view_record "$SOURCE"
send_keys space
wait_for_menu "the main menu again"
send_keys 2
wait_for_screen "the load prompt" "text 2 22 44 0 15" "pixel 127 33 8"
type_text y
send_keys Return
wait_for_screen "the loaded portrait" "text 2 22 49 0" "pixel 134 40 15" "pixel 135 41 0"
send_keys 3 l 5 l
wait_for_screen "the painted pixels" "pixel 134 40 4" "pixel 138 40 10" "pixel 143 41 0"
send_keys Tab
wait_for_screen "the save prompt" "text 25 20 42 0 15"
send_keys Return
wait_for_screen "the record prompt" "text 27 1 2 0 15" "text 28 1 26 0 15"
type_text "$SAVED"
send_keys Return
wait_for_menu "the main menu after saving"
quit_cleanly

copy_record "$ORIGINAL" "$E2E_TMP/expected.dat" "$SOURCE" "$TARGET"
"$TOOL" export "$ORIGINAL" "$SOURCE" "$E2E_TMP/source.png" >/dev/null
convert "$E2E_TMP/source.png" -fill "#${PALETTE[4]}" -draw 'point 0,0' -fill "#${PALETTE[10]}" -draw 'point 1,0' \
    "$E2E_TMP/painted.png"
"$TOOL" import "$E2E_TMP/expected.dat" "$SAVED" "$E2E_TMP/painted.png" >/dev/null
cmp "$E2E_TMP/expected.dat" "$ARCHIVE" || fail "the archive on disk is not the expected one"
[[ $(stat -c %s "$ARCHIVE") -eq $((RECORD_COUNT * RECORD_BYTES)) ]] || fail "the archive changed its length"
"$TOOL" check "$ARCHIVE" >/dev/null || fail "the history the editor wrote does not check on Linux"
records=$("$TOOL" history "$ARCHIVE" --json | grep -o '"record": [0-9]*' | awk '{ print $2 }' | xargs)
[[ "$records" == "$TARGET $SAVED" ]] || fail "the history lists records '$records', not '$TARGET $SAVED'"
leftovers=$(cd "$WORK_DIR" && find . -name '.*' -type f | head -1)
[[ -z "$leftovers" ]] || fail "a hidden file was left in the folder: $leftovers"
echo "editor session under Wine: View, Copy and an Edit save wrote the expected archive and a history Linux reads"
