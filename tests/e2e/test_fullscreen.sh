# Alt+Enter switches full screen on and off under a window manager, the frame
# scaled by a whole number and centred on black; the key never reaches the
# program: a number typed at the View prompt stays there until Enter.
source "$(dirname "$0")/lib.sh"

random_archive
start_x_server
# The window manager is ready once it runs its start-up command, when its own
# start is done: a window mapped before that may be left unmanaged when the
# machine is busy (its check window alone comes too early).
openbox --sm-disable --startup "touch $E2E_TMP/openbox.ready" >"$E2E_TMP/openbox.log" 2>&1 &
WM_PID=$!
trap 'stop_process "$WM_PID"; cleanup' EXIT
wm_running() { [[ -f "$E2E_TMP/openbox.ready" ]]; }
wait_until "the window manager" wm_running
start_vexo
wait_for_window
wait_for_menu

window_size() {
    # shellcheck disable=SC2034  # all set by the eval; only the size is used
    local WIDTH HEIGHT X Y SCREEN
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    echo "${WIDTH}x${HEIGHT}"
}
size_is() { [[ "$(window_size)" == "$1" ]]; }
full_screen() { xprop -id "$WINDOW" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
windowed() { ! full_screen; }
windowed_size=$(window_size)

send_keys 1
type_text 12
prompt="text 1 1 27 0 15"
typed="text 1 28 29 0 15"
wait_for_screen "the number at the prompt" "$prompt" "$typed"
send_keys alt+Return
wait_until "full screen" full_screen
wait_until "the window the size of the screen" size_is 1280x1024
# Scale 2 in 1280 x 1024: black above and below the frame.
wait_for_screen "the prompt in full screen" "$prompt" "$typed" "text 2 1 80 0"
[[ "$(convert "$SHOT" -crop 1280x32+0+0 +repage -format '%k %[hex:p{0,0}]' info:)" == "1 000000" ]] ||
    fail "the band above the frame is not all black"

send_keys alt+Return
wait_until "the window again" windowed
wait_until "the window's own size again" size_is "$windowed_size"
wait_for_screen "the prompt in the window" "$prompt" "$typed" "text 2 1 80 0"
send_keys Return
wait_for_screen "the View screen of record 12" "pixel 127 33 15" "pixel 40 49 15"
wait_for_portrait 12
send_keys space
wait_for_menu "the menu after the View"
quit_cleanly
