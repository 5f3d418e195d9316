# The window as a desktop program's: vexo FOLDER started elsewhere, the
# minimum size told to the window manager, the title through a View and an
# Edit, Print Screen kept from the program, its
# picture equal to the frame, and closing with an unsaved edit asked first
# in a message box: "Keep editing" goes on, "Discard" ends.
source "$(dirname "$0")/lib.sh"

random_archive
START_DIR=$E2E_TMP launch "$WORK_DIR"
base="$WINDOW_TITLE - $WORK_DIR"
wait_for_title "$base"
xprop -id "$WINDOW" WM_NORMAL_HINTS | grep -q 'program specified minimum size: 640 by 480' ||
    fail "no minimum size hint: $(xprop -id "$WINDOW" WM_NORMAL_HINTS)"

view_record 12
wait_for_title "$base - viewing record 12"
send_keys space
wait_for_menu "the menu after the View"
wait_for_title "$base"

send_keys 2
wait_for_screen "the load prompt" "text 2 22 44 0 15"
type_text y
send_keys Return
colours="(White|Black|Red|Blue|Green|Cyan|Yellow|Magenta)"
title_matches() { [[ "$(window_title)" =~ $1 ]]; }
wait_until "the editor's title" title_matches "^$base - editing record 12 - X 1 Y 1 $colours\$"
send_keys l
wait_until "the title after a move" title_matches "^$base - editing record 12 - X 2 Y 1 $colours\$"
send_keys 3
editing="$base - editing record 12 - X 2 Y 1 Red - modified"
wait_for_title "$editing"

# The key does not reach the editor, which would answer it with "Error....".
send_keys Print
wait_until "the picture of Print Screen" compgen -G "$WORK_DIR/vexo-screen-*.png"
picture=$(compgen -G "$WORK_DIR/vexo-screen-*.png")
[[ $(compgen -G "$WORK_DIR/vexo-screen-*.png" | wc -l) -eq 1 ]] || fail "more than one picture: $picture"
[[ "$(basename "$picture")" =~ ^vexo-screen-[0-9]{8}-[0-9]{6}\.png$ ]] || fail "picture named $picture"
wait_for_title "$WINDOW_TITLE - screen saved as $(basename "$picture")"
wait_for_title "$editing"
screen_shows "text 15 61 75 0" || fail "a window key reached the editor"
identify -format '%w %h %[type]' "$picture" | grep -q '^640 480 Palette' || fail "not a 640 x 480 palette picture"
screenshot
area_matches 0 0 "$picture" || fail "the picture is not the frame on screen"

# Keep editing: the box goes, the edit stays.
request_close_for_box
box=$(message_box)
xdotool key --window "$box" Return
wait_until "the message box to go" no_message_box
require_running
wait_for_title "$editing"

# Discard: the program ends, the archive as it was.
request_close_for_box
box=$(message_box)
# shellcheck disable=SC2034  # all set by the eval; only the size is used
eval "$(xdotool getwindowgeometry --shell "$box")"
# "Discard" is the right one of the two buttons in the lower half.
xdotool mousemove --window "$box" $((WIDTH * 70 / 100)) $((HEIGHT * 73 / 100)) click 1
wait_for_exit 0
expect_no_stderr
cmp -s "$ARCHIVE" "$ORIGINAL" || fail "the archive changed"
