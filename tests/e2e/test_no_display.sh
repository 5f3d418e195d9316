# Without an X server vexo cannot open its window: one clear line on stderr,
# status 1, no crash. The video driver is pinned to X11 so that SDL does not
# try a console display instead. The drivers SDL falls back to when no display
# is reachable draw nowhere, so vexo refuses them too instead of waiting for
# keys that never come.
source "$(dirname "$0")/lib.sh"

check_refused() {
    local label=$1
    wait_for_exit 1
    local lines
    lines=$(wc -l <"$E2E_TMP/vexo.err")
    [[ "$lines" -eq 1 ]] || fail "$label: expected one line on stderr, got $lines"
    grep -q '^vexo: cannot open a window: .\+' "$E2E_TMP/vexo.err" ||
        fail "$label: unexpected message: $(cat "$E2E_TMP/vexo.err")"
    [[ ! -s "$E2E_TMP/vexo.out" ]] || fail "$label: vexo wrote to stdout"
}

export SDL_VIDEODRIVER=x11
unset WAYLAND_DISPLAY

unset DISPLAY
start_vexo
check_refused "DISPLAY unset"

reserve_display
start_vexo
check_refused "DISPLAY $DISPLAY"

for driver in offscreen dummy; do
    SDL_VIDEODRIVER=$driver
    start_vexo
    check_refused "video driver $driver"
done
