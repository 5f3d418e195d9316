# The demo archive that ./run starts with, in the real editor: View of a demo
# record shows, in the preview and in the zoom area, exactly the pictures that
# vexo-tool exports for that record at scale 1 and 4.
source "$(dirname "$0")/lib.sh"

readonly VIEWED=123
TOOL="$BUILD_DIR/vexo-tool"
"$TOOL" demo "$WORK_DIR/kaodata.dat" >/dev/null
"$TOOL" export "$WORK_DIR/kaodata.dat" "$VIEWED" "$E2E_TMP/face.png" >/dev/null
"$TOOL" export "$WORK_DIR/kaodata.dat" "$VIEWED" "$E2E_TMP/zoom.png" --scale 4 >/dev/null

# area_matches <x> <y> <picture>: the screen area of the picture's size whose
# top left is screen pixel (x, y) equals the picture, pixel for pixel.
area_matches() {
    local x=$1 y=$2 picture=$3 size
    size=$(identify -format '%wx%h' "$picture")
    local geometry="$((${size%x*} * SCALE))x$((${size#*x} * SCALE))+$((OFFSET_X + x * SCALE))+$((OFFSET_Y + y * SCALE))"
    convert "$SHOT" -crop "$geometry" +repage -sample "${size}!" "$E2E_TMP/area.png"
    local differing
    differing=$(compare -metric AE "$E2E_TMP/area.png" "$picture" null: 2>&1 || true)
    [[ "${differing%% *}" == "0" ]]
}

demo_face_shown() { screenshot && area_matches 41 50 "$E2E_TMP/face.png" && area_matches 134 40 "$E2E_TMP/zoom.png"; }

start_x_server
start_vexo
wait_for_window
wait_until "the main menu" menu_shown

send_keys 1
type_text "$VIEWED"
send_keys Return
wait_until "demo record $VIEWED in the preview and the zoom area" demo_face_shown

send_keys space
wait_until "the main menu after View" menu_shown
send_keys 4
wait_for_screen "the exit screen" "text 1 1 22 0 10"
send_closing_keys space
wait_for_exit 0
[[ ! -s "$E2E_TMP/vexo.err" ]] || fail "vexo wrote to stderr"
