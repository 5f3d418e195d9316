# The demo archive that ./run starts with, in the real editor: View of a demo
# record shows, in the preview and in the zoom area, exactly the pictures that
# vexo-tool exports for that record at scale 1 and 4.
source "$(dirname "$0")/lib.sh"

readonly VIEWED=123
"$TOOL" demo "$ARCHIVE" >/dev/null

launch
view_record "$VIEWED"
wait_for_portrait "$VIEWED"

send_keys space
wait_for_menu "the main menu after View"
quit_cleanly
