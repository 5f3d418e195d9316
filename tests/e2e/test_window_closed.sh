# A request to close the window at the menu ends the program quietly and
# successfully. SDL turns SIGTERM into the same quit request as the window's
# close button, which an X server without a window manager cannot press.
source "$(dirname "$0")/lib.sh"

launch
kill -TERM "$(vexo_pid)"
wait_for_exit 0
expect_no_stderr

# The close button (the window manager's request) ends it as quietly, with
# no question where no edit is unsaved.
start_vexo
wait_for_window
wait_for_menu
request_close
wait_for_exit 0
expect_no_stderr
