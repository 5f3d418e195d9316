# The real program: View record 5, Edit with the portrait loaded, paint two
# pixels, Tab, Enter and record 9. Record 9 on disk becomes record 5 with those
# two pixels changed; every other byte of the archive stays as it was.
source "$(dirname "$0")/lib.sh"

readonly RECORD_BYTES=1920
head -c $((307 * RECORD_BYTES)) /dev/urandom >"$WORK_DIR/kaodata.dat"
cp "$WORK_DIR/kaodata.dat" "$E2E_TMP/original.dat"

start_x_server
start_vexo
wait_for_window
wait_for_screen "the main menu" "text 17 32 50 0 15"

send_keys 1
wait_for_screen "the View prompt" "text 1 1 27 0 15"
type_text 5
send_keys Return
wait_for_screen "the View screen" "text 1 1 30 0 15" "pixel 127 33 15" "pixel 40 49 15"
send_keys space
wait_for_screen "the main menu again" "text 17 32 50 0 15"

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
type_text 9
send_keys Return
wait_for_screen "the main menu after saving" "text 17 32 50 0 15"
send_keys 4
wait_for_screen "the exit screen" "text 1 1 22 0 10"
send_keys space
wait_for_exit 0

# Expected record 9: record 5 with the top two bits of its first three bytes
# replaced by red (0, 1, 0) for pixel 1 and green (0, 0, 1) for pixel 2.
byte_at() { od -An -tu1 -j "$2" -N 1 "$1" | tr -d ' '; }
expected="$E2E_TMP/expected.dat"
cp "$E2E_TMP/original.dat" "$expected"
source_offset=$((4 * RECORD_BYTES))
target_offset=$((8 * RECORD_BYTES))
dd if="$E2E_TMP/original.dat" of="$expected" bs=1 skip=$source_offset seek=$target_offset \
   count=$RECORD_BYTES conv=notrunc status=none
planes=(0 128 64)  # plane 1 clear for both, plane 2 set for pixel 1, plane 3 set for pixel 2
for plane in 0 1 2; do
    old=$(byte_at "$E2E_TMP/original.dat" $((source_offset + plane)))
    new=$(((old & 0x3F) | ${planes[$plane]}))
    printf '%b' "\\0$(printf '%03o' "$new")" |
        dd of="$expected" bs=1 seek=$((target_offset + plane)) conv=notrunc status=none
done
cmp "$expected" "$WORK_DIR/kaodata.dat" || fail "the archive on disk is not the expected one"
[[ $(stat -c %s "$WORK_DIR/kaodata.dat") -eq $((307 * RECORD_BYTES)) ]] || fail "the archive changed its length"
