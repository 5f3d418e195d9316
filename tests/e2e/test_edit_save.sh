# The real program: View record 5, Edit with the portrait loaded, paint two
# pixels, Tab, Enter and record 9. Record 9 on disk becomes record 5 with those
# two pixels changed; every other byte of the archive stays as it was.
source "$(dirname "$0")/lib.sh"

readonly SOURCE=5 TARGET=9
random_archive

launch
view_record "$SOURCE"
send_keys space
wait_for_menu "the main menu again"

send_keys 2
wait_for_screen "the load prompt" "text 2 22 44 0 15" "pixel 127 33 8"
type_text y
send_keys Return
# The prompt is erased and the cursor stands on the top-left cell.
wait_for_screen "the loaded portrait" "text 2 22 49 0" "pixel 134 40 15" "pixel 135 41 0"

# Keys that neither move nor paint show "Error....": Ctrl+A, Shift+Tab, a
# character outside the screen's character set.
for key in ctrl+a shift+Tab EuroSign; do
    send_keys "$key"
    wait_for_screen "Error.... after $key" "text 15 61 69 0 15"
    send_keys j l  # erases the message, the cursor back on (1, 1)
    wait_for_screen "the message erased after $key" "text 15 61 75 0" "pixel 134 40 15" "pixel 135 41 0"
done

# Pixel (1, 1) red, pixel (2, 1) green; the cursor then moves on to (3, 1).
send_keys 3 l 5 l
wait_for_screen "the painted pixels" "pixel 134 40 4" "pixel 138 40 10" "pixel 143 41 0"
send_keys Tab
wait_for_screen "the save prompt" "text 25 20 42 0 15"
send_keys Return
wait_for_screen "the record prompt" "text 27 1 2 0 15" "text 28 1 26 0 15"
type_text "$TARGET"
send_keys Return
wait_for_menu "the main menu after saving"
quit_cleanly

# Expected: the original with record 9 replaced by record 5 as vexo-tool
# exports it, with those two pixels painted in the screen's red and green.
"$TOOL" export "$ORIGINAL" "$SOURCE" "$E2E_TMP/source.png" >/dev/null
convert "$E2E_TMP/source.png" -fill "#${PALETTE[4]}" -draw 'point 0,0' -fill "#${PALETTE[10]}" -draw 'point 1,0' \
    "$E2E_TMP/painted.png"
cp "$ORIGINAL" "$E2E_TMP/expected.dat"
"$TOOL" import "$E2E_TMP/expected.dat" "$TARGET" "$E2E_TMP/painted.png" >/dev/null ||
    fail "vexo-tool could not import the painted reference"
cmp "$E2E_TMP/expected.dat" "$ARCHIVE" || fail "the archive on disk is not the expected one"
[[ $(stat -c %s "$ARCHIVE") -eq $((RECORD_COUNT * RECORD_BYTES)) ]] || fail "the archive changed its length"
