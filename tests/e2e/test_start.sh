# Starting: in a folder without kaodata.dat, one line says so and nothing
# else reaches standard error (no complaint of a video driver SDL tried); an
# X server that accepts connections only a moment after vexo started still
# gets the window, where SDL left to itself would go on to a driver that
# draws nowhere.
source "$(dirname "$0")/lib.sh"

unset SDL_VIDEODRIVER WAYLAND_DISPLAY XDG_RUNTIME_DIR

launch
[[ "$(cat "$E2E_TMP/vexo.err")" == "$(no_archive_line)" ]] || fail "stderr: $(cat "$E2E_TMP/vexo.err")"
quit_cleanly
stop_process "$XVFB_PID"

random_archive
reserve_display
start_vexo
release_display
Xvfb "$DISPLAY" -screen 0 1280x1024x24 -nolisten tcp >"$E2E_TMP/xvfb.log" 2>&1 &
XVFB_PID=$!
wait_for_window
wait_for_menu
quit_cleanly
