# A request to close the window at the menu ends the program quietly and
# successfully. SDL turns SIGTERM into the same quit request as the window's
# close button, which an X server without a window manager cannot press.
source "$(dirname "$0")/lib.sh"

start_x_server
start_vexo
wait_for_window
wait_for_screen "the main menu" "text 17 32 50 0 15"

kill -TERM "$(vexo_pid)"
wait_for_exit 0
[[ ! -s "$E2E_TMP/vexo.err" ]] || fail "vexo wrote to stderr"
