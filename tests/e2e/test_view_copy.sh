# The real program under a real X server: View of one record of a generated
# archive shows its pixels in the preview and the zoom area and leaves sip.dat
# and bin.dat; Copy of record 5 to record 9 changes nothing else on disk.
source "$(dirname "$0")/lib.sh"

readonly RECORD_BYTES=1920
readonly VIEWED=42 SOURCE=5 TARGET=9
ARCHIVE="$WORK_DIR/kaodata.dat"
ORIGINAL="$E2E_TMP/original.dat"

head -c $((307 * RECORD_BYTES)) /dev/urandom >"$ORIGINAL"
cp "$ORIGINAL" "$ARCHIVE"

# The bytes of record n, one decimal value a line.
record_bytes() { od -An -v -tu1 -j $((($1 - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | xargs -n 1; }

# The 64 x 80 screen colours of record n, row by row: the OR of 1 (plane 1),
# 4 (plane 2) and 10 (plane 3) of every pixel.
record_colours() {
    record_bytes "$1" | awk '
        { byte[NR - 1] = $1 }
        END {
            for (r = 0; r < 80; r++) for (c = 0; c < 64; c++) {
                j = 24 * r + 3 * int(c / 8); bit = 2 ^ (7 - c % 8)
                colour = int(byte[j] / bit) % 2 + 4 * (int(byte[j + 1] / bit) % 2)
                colour += 10 * (int(byte[j + 2] / bit) % 2)
                printf "%s%d", (r || c) ? " " : "", colour
            }
            print ""
        }'
}

# Colour numbers of a 64 x 80 grid of equal blocks whose top left block
# starts at screen pixel (x, y), each block `size` screen pixels wide: one
# sample a block, row by row, from the last screenshot.
grid_colours() {
    local x=$1 y=$2 size=$3
    local geometry="$((64 * size * SCALE))x$((80 * size * SCALE))+$((OFFSET_X + x * SCALE))+$((OFFSET_Y + y * SCALE))"
    convert "$SHOT" -crop "$geometry" +repage -sample '64x80!' -depth 8 txt:- |
        grep -o '#[0-9A-F]\{6\}' |
        awk -v palette="${PALETTE[*]}" '
            BEGIN { n = split(palette, p, " "); for (i = 1; i <= n; i++) number["#" p[i]] = i - 1 }
            { printf "%s%s", (NR > 1 ? " " : ""), (($0 in number) ? number[$0] : "not-a-palette-colour") }
            END { print "" }'
}

EXPECTED_COLOURS=$(record_colours "$VIEWED")
portrait_shown() {
    screen_shows "text 1 1 30 0 15" "pixel 127 33 15" "pixel 396 366 15" "pixel 40 49 15" "pixel 105 130 15" ||
        return 1
    [[ "$(grid_colours 41 50 1)" == "$EXPECTED_COLOURS" ]] && [[ "$(grid_colours 134 40 4)" == "$EXPECTED_COLOURS" ]]
}

start_x_server
start_vexo
wait_for_window
wait_until "the main menu" menu_shown

send_keys 1
type_text "$VIEWED"
send_keys Return
wait_until "record $VIEWED in the preview and the zoom area" portrait_shown

expected_hex=$(od -An -v -tx1 -j $(((VIEWED - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | tr -d ' \n' | tr a-f A-F)
[[ "$(cat "$WORK_DIR/sip.dat")" == "$expected_hex" ]] || fail "sip.dat is not record $VIEWED as hexadecimal text"
[[ $(stat -c %s "$WORK_DIR/sip.dat") -eq 3840 ]] || fail "sip.dat is not 3840 bytes"
record_bytes "$VIEWED" | awk '
    function bits(v,   s, i) { s = ""; for (i = 7; i >= 0; i--) s = s (int(v / 2 ^ i) % 2); return s }
    { group = group bits($1) }
    NR % 3 == 0 { printf "\"%s\"\r\n", group; group = "" }' >"$E2E_TMP/expected_bin.dat"
cmp -s "$WORK_DIR/bin.dat" "$E2E_TMP/expected_bin.dat" || fail "bin.dat is not record $VIEWED as bit rows"
cmp -s "$ARCHIVE" "$ORIGINAL" || fail "View changed the archive"

send_keys space
wait_until "the main menu after View" menu_shown

send_keys 3
type_text "$SOURCE"
send_keys Return
type_text "$TARGET"
send_keys Return
wait_for_screen "the end of Copy" "text 15 1 2 0 15" "text 16 1 30 0 15" "text 14 1 30 0 15"

EXPECTED="$E2E_TMP/expected.dat"
cp "$ORIGINAL" "$EXPECTED"
dd if="$ORIGINAL" of="$EXPECTED" bs="$RECORD_BYTES" skip=$((SOURCE - 1)) seek=$((TARGET - 1)) count=1 conv=notrunc status=none
cmp -s "$ARCHIVE" "$EXPECTED" || fail "after Copy $SOURCE -> $TARGET the archive is not the original with record $TARGET replaced"

send_keys space
wait_until "the main menu after Copy" menu_shown
send_keys 4
wait_for_screen "the exit screen" "text 1 1 22 0 10"
send_closing_keys space
wait_for_exit 0
[[ ! -s "$E2E_TMP/vexo.err" ]] || fail "vexo wrote to stderr"
