# The real program under a real X server: View of one record of a random
# archive shows its pixels in the preview and the zoom area and leaves sip.dat
# and bin.dat; Copy of record 5 to record 9 changes nothing else on disk.
source "$(dirname "$0")/lib.sh"

readonly VIEWED=42 SOURCE=5 TARGET=9
random_archive

# The bytes of record n of the original, one decimal value a line.
record_bytes() { od -An -v -tu1 -j $((($1 - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | xargs -n 1; }

launch
view_record "$VIEWED"
wait_for_portrait "$VIEWED"

expected_hex=$(od -An -v -tx1 -j $(((VIEWED - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | tr -d ' \n' | tr a-f A-F)
[[ "$(cat "$WORK_DIR/sip.dat")" == "$expected_hex" ]] || fail "sip.dat is not record $VIEWED as hexadecimal text"
[[ $(stat -c %s "$WORK_DIR/sip.dat") -eq $((2 * RECORD_BYTES)) ]] || fail "sip.dat is not $((2 * RECORD_BYTES)) bytes"
# bin.dat: the 24 binary digits of each three bytes, quoted, one group a line.
record_bytes "$VIEWED" | awk '
    function bits(v,   s, i) { s = ""; for (i = 7; i >= 0; i--) s = s (int(v / 2 ^ i) % 2); return s }
    { group = group bits($1) }
    NR % 3 == 0 { printf "\"%s\"\r\n", group; group = "" }' >"$E2E_TMP/expected_bin.dat"
cmp -s "$WORK_DIR/bin.dat" "$E2E_TMP/expected_bin.dat" || fail "bin.dat is not record $VIEWED as bit rows"
cmp -s "$ARCHIVE" "$ORIGINAL" || fail "View changed the archive"

send_keys space
wait_for_menu "the main menu after View"

send_keys 3
type_text "$SOURCE"
send_keys Return
type_text "$TARGET"
send_keys Return
wait_for_screen "the end of Copy" "text 15 1 2 0 15" "text 16 1 30 0 15" "text 14 1 30 0 15"
copy_record "$ORIGINAL" "$E2E_TMP/expected.dat" "$SOURCE" "$TARGET"
cmp -s "$ARCHIVE" "$E2E_TMP/expected.dat" ||
    fail "after Copy $SOURCE -> $TARGET the archive is not the original with record $TARGET replaced"

send_keys space
wait_for_menu "the main menu after Copy"
quit_cleanly
