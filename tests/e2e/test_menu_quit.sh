# The real program under a real X server: the menu appears inside the title
# frame, "4" shows the exit screen, and one more key ends the program.
source "$(dirname "$0")/lib.sh"

launch
# White menu text on black, inside the last title frame: innermost outline
# red, outermost magenta, at every corner.
wait_for_screen "the whole main menu" \
    "text 5 38 43 0 15" "pixel 410 300 4" "pixel 423 313 5"

send_keys 4
# The title line in light green, the request to exit in white, the frame gone.
wait_for_screen "the exit screen" \
    "text 1 1 22 0 10" "text 5 1 26 0 15" "pixel 230 40 0" "pixel 217 27 0"
close_cleanly
