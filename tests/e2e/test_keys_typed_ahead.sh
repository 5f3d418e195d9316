# Keys typed while the title animation runs are kept: the ignored ones are
# skipped and the "4" after them still reaches the menu.
source "$(dirname "$0")/lib.sh"

open_window
send_keys x 0 5 Escape Return 4

wait_for_screen "the exit screen" "text 1 1 22 0 10" "text 5 1 26 0 15"
close_cleanly Escape
