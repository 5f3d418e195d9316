# "Choose a folder…" through the XDG desktop portal: with a portal on the
# session bus (here a stand-in, fake_portal, on a bus of the test's own) the
# box offers the chooser, the portal is asked for a folder (the option
# directory=true), and its answer, a file:// URI of a name with a space, so
# a percent escape, is the folder the editor then opens.
source "$(dirname "$0")/lib.sh"

unset XDG_RUNTIME_DIR
bus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
DBUS_SESSION_BUS_ADDRESS=$(head -n 1 <<<"$bus")
bus_pid=$(tail -n 1 <<<"$bus")
export DBUS_SESSION_BUS_ADDRESS
trap 'kill "$bus_pid" 2>/dev/null; cleanup' EXIT

chosen="$E2E_TMP/my faces"
mkdir -p "$chosen"
"$TOOL" demo "$chosen/kaodata.dat" >/dev/null
"$BUILD_DIR/fake_portal" "$chosen" "$E2E_TMP/portal.log" >"$E2E_TMP/portal.out" 2>&1 &
wait_until "the portal on the bus" grep -q '^ready$' "$E2E_TMP/portal.out"

start_x_server
ASK=1 start_vexo
wait_until "the message box" message_box_shown
[[ "$(box_button_count)" == 3 ]] || fail "the box shows $(box_button_count) buttons, not 3"
click_box_button 1
wait_until "the message box to go" no_message_box
wait_for_window
wait_for_menu "the menu in the folder the portal chose"
wait_for_title "$WINDOW_TITLE - $chosen"
grep -qx 'directory=true' "$E2E_TMP/portal.log" || fail "the portal was not asked for a folder: $(cat "$E2E_TMP/portal.log")"
quit_cleanly
[[ -z "$(ls -A "$WORK_DIR")" ]] || fail "the first folder is not empty: $(ls -A "$WORK_DIR")"
