# Sourced by the end-to-end tests, which run as
#   bash tests/e2e/test_<name>.sh <path-to-vexo> <build-dir>
# Each test gets its own X server, its own temporary working folder and its own
# vexo process; everything is stopped and removed when the test script exits.
# Every wait polls a condition until a generous deadline: nothing sleeps a
# fixed time to let the program catch up.
set -euo pipefail

VEXO=$(realpath "$1")
BUILD_DIR=$(realpath "$2")
TEST_NAME=$(basename "$0" .sh)
E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/vexo-e2e.XXXXXX")
WORK_DIR="$E2E_TMP/work"
mkdir -p "$WORK_DIR"
# The folder used last is remembered here, and a demo archive for the home
# folder goes here: never in the real home of whoever runs the tests.
export XDG_STATE_HOME="$E2E_TMP/state" XDG_DATA_HOME="$E2E_TMP/data"

readonly WINDOW_TITLE="Vexo Photo Editer V1.0"
readonly DEADLINE_SECONDS=30
readonly SCREEN_WIDTH=640
readonly SCREEN_HEIGHT=480
readonly CELL_WIDTH=8
readonly CELL_HEIGHT=16
readonly RECORD_COUNT=307
readonly RECORD_BYTES=1920
readonly ARCHIVE="$WORK_DIR/kaodata.dat"
readonly ORIGINAL="$E2E_TMP/original.dat"  # the archive as a test wrote it
readonly TOOL="$BUILD_DIR/vexo-tool"

# The 16 screen colours as the window shows them, by colour number.
readonly PALETTE=(000000 0000AA 00AA00 00AAAA AA0000 AA00AA AA5500 AAAAAA
                  555555 5555FF 55FF55 55FFFF FF5555 FF55FF FFFF55 FFFFFF)

XVFB_PID=""
VEXO_PID=""
WINDOW=""
SHOT="$E2E_TMP/screen.png"

fail() {
    echo "FAIL ($TEST_NAME): $*" >&2
    if [[ -s "$E2E_TMP/vexo.err" ]]; then
        echo "--- vexo stderr:" >&2
        cat "$E2E_TMP/vexo.err" >&2
    fi
    if [[ -f "$SHOT" ]]; then
        mkdir -p "$BUILD_DIR/e2e-failures"
        cp "$SHOT" "$BUILD_DIR/e2e-failures/$TEST_NAME.png"
        echo "--- last screenshot: $BUILD_DIR/e2e-failures/$TEST_NAME.png" >&2
    fi
    if [[ -n "${DISPLAY:-}" ]] && xwininfo -root >/dev/null 2>&1; then
        echo "--- windows on $DISPLAY:" >&2
        xwininfo -root -tree 2>&1 | grep -v '^ *$' | head -n 30 >&2 || true
    fi
    exit 1
}

stop_process() {
    local pid=$1
    [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + 5))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    if [[ -f "$E2E_TMP/vexo.pid" ]]; then stop_process "$(cat "$E2E_TMP/vexo.pid")"; fi
    stop_process "$VEXO_PID"
    stop_process "$XVFB_PID"
    release_display
    rm -rf "$E2E_TMP"
}
trap cleanup EXIT

# wait_until <what> <command...>: runs the command every 0.1 s until it
# succeeds; fails the test once the deadline has passed.
wait_until() {
    local what=$1
    shift
    local deadline=$((SECONDS + DEADLINE_SECONDS))
    until "$@"; do
        ((SECONDS < deadline)) || fail "timed out after ${DEADLINE_SECONDS} s waiting for $what"
        sleep 0.1
    done
}

# reserve_display: sets DISPLAY to a display number that no X server serves,
# and keeps any X server from taking it (tests run side by side) until
# release_display: the lock file an X server would write, holding this
# shell's PID, made only where none exists.
RESERVED_LOCK=""
reserve_display() {
    local n=900
    until [[ ! -e "/tmp/.X11-unix/X$n" ]] && (set -o noclobber; printf '%10d\n' $$ >"/tmp/.X$n-lock") 2>/dev/null; do
        n=$((n + 1))
    done
    RESERVED_LOCK="/tmp/.X$n-lock"
    DISPLAY=":$n"
    export DISPLAY
}
release_display() {
    [[ -n "$RESERVED_LOCK" ]] && rm -f "$RESERVED_LOCK"
    RESERVED_LOCK=""
}

# A fresh X server on a free display (Xvfb picks the number and writes it to
# the given descriptor once it accepts connections).
start_x_server() {
    local display_file="$E2E_TMP/display"
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >"$E2E_TMP/xvfb.log" 2>&1 &
    XVFB_PID=$!
    wait_until "the X server to start" grep -q '^[0-9][0-9]*$' "$display_file"
    DISPLAY=":$(head -n 1 "$display_file")"
    export DISPLAY
}

# A command that vexo runs under (as another user, say); none unless a test sets it.
RUN_AS=()

# Starts vexo in the working folder (or in START_DIR), with --no-ask (a
# folder without kaodata.dat is worked in as it is) unless ASK is set. Leak checking is off for this process
# only: the X11, D-Bus and GL driver libraries that SDL loads leave
# allocations at exit, some inside driver modules already unloaded by then, so
# no suppression can name them. The same code above the window is leak-checked
# by the unit and flow tests; every other sanitizer check stays on here.
start_vexo() {
    rm -f "$E2E_TMP/vexo.status" "$E2E_TMP/vexo.pid" "$E2E_TMP/no-archive"
    # With --no-ask, a folder without an archive is said once on stderr.
    [[ -e "$ARCHIVE" || -n "${ASK:-}" ]] || touch "$E2E_TMP/no-archive"
    (
        cd "${START_DIR:-$WORK_DIR}"
        no_ask=(--no-ask)
        [[ -z "${ASK:-}" ]] || no_ask=()
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" "${RUN_AS[@]}" "$VEXO" "${no_ask[@]}" "$@" \
            >"$E2E_TMP/vexo.out" 2>"$E2E_TMP/vexo.err" &
        echo $! >"$E2E_TMP/vexo.pid.tmp"
        mv "$E2E_TMP/vexo.pid.tmp" "$E2E_TMP/vexo.pid"
        status=0
        wait $! || status=$?
        echo "$status" >"$E2E_TMP/vexo.status.tmp"
        mv "$E2E_TMP/vexo.status.tmp" "$E2E_TMP/vexo.status"
    ) &
    VEXO_PID=$!
    wait_until "vexo to start" test -f "$E2E_TMP/vexo.pid"
}

vexo_pid() { cat "$E2E_TMP/vexo.pid"; }
vexo_exited() { [[ -f "$E2E_TMP/vexo.status" ]]; }

require_running() {
    if vexo_exited; then fail "vexo exited early with status $(cat "$E2E_TMP/vexo.status")"; fi
}

# wait_for_exit <expected status>
wait_for_exit() {
    wait_until "vexo to exit" vexo_exited
    local status
    status=$(cat "$E2E_TMP/vexo.status")
    [[ "$status" == "$1" ]] || fail "vexo exited with status $status, expected $1"
}

find_window() {
    require_running
    WINDOW=$(xdotool search --onlyvisible --name "^${WINDOW_TITLE}( - |$)" 2>/dev/null | head -n 1) || true
    [[ -n "$WINDOW" ]]
}

wait_for_window() { wait_until "the window \"$WINDOW_TITLE\"" find_window; }

# send_keys <keysym...>, e.g. send_keys 4 Return Up
send_keys() { xdotool key --window "$WINDOW" "$@"; }
# send_closing_keys <keysym...>: keys the last of which ends the program. The
# window may be gone before the key's release event reaches it, so an X error
# from xdotool is expected; wait_for_exit checks the outcome.
send_closing_keys() { xdotool key --window "$WINDOW" "$@" 2>/dev/null || true; }
# type_text <text>: ASCII only; other characters are unreliable through xdotool.
type_text() { xdotool type --window "$WINDOW" "$1"; }

# Takes a screenshot of the window's inside and works out where the picture
# sits in it: the largest whole scale that fits, centred.
screenshot() {
    require_running
    # shellcheck disable=SC2034  # all set by the eval; only the size is used
    local WIDTH HEIGHT X Y SCREEN
    eval "$(xdotool getwindowgeometry --shell "$WINDOW")"
    import -window "$WINDOW" "$SHOT.tmp.png" 2>/dev/null || return 1
    mv "$SHOT.tmp.png" "$SHOT"
    SCALE=$((WIDTH / SCREEN_WIDTH < HEIGHT / SCREEN_HEIGHT ? WIDTH / SCREEN_WIDTH : HEIGHT / SCREEN_HEIGHT))
    OFFSET_X=$(((WIDTH - SCREEN_WIDTH * SCALE) / 2))
    OFFSET_Y=$(((HEIGHT - SCREEN_HEIGHT * SCALE) / 2))
}

# Colour numbers (space-separated) of the given screen pixels "x,y ..." in the
# last screenshot. A screen pixel is read at the top left of its block.
pixel_colours() {
    local format="" point
    for point in "$@"; do
        format+="%[hex:p{$((OFFSET_X + ${point%,*} * SCALE)),$((OFFSET_Y + ${point#*,} * SCALE))}] "
    done
    local hex
    for hex in $(convert "$SHOT" -format "$format" info:); do colour_number "$hex"; done | xargs
}

# Colour numbers present in the screen box (x1,y1)-(x2,y2), both included,
# sorted and space-separated.
box_colours() {
    local x1=$1 y1=$2 x2=$3 y2=$4
    local geometry="$(((x2 - x1 + 1) * SCALE))x$(((y2 - y1 + 1) * SCALE))+$((OFFSET_X + x1 * SCALE))+$((OFFSET_Y + y1 * SCALE))"
    local hex
    for hex in $(convert "$SHOT" -crop "$geometry" +repage -unique-colors -depth 8 txt:- |
                 grep -o '#[0-9A-F]\{6\}'); do
        colour_number "${hex#\#}"
    done | sort -n | xargs
}

# Colour numbers present in the text cells of row r, columns c1 to c2.
text_colours() {
    local row=$1 first=$2 last=$3
    box_colours $(((first - 1) * CELL_WIDTH)) $(((row - 1) * CELL_HEIGHT)) \
                $((last * CELL_WIDTH - 1)) $((row * CELL_HEIGHT - 1))
}

colour_number() {
    local i
    for i in "${!PALETTE[@]}"; do
        if [[ "${PALETTE[$i]}" == "${1^^}" ]]; then echo "$i"; return; fi
    done
    echo "not-a-palette-colour:$1"
}

# screen_shows <check...>: true when one fresh screenshot passes every check.
# A check is "text ROW FIRST LAST COLOURS" (the cells hold exactly these
# colours, e.g. "0 15" for white text on black) or "pixel X Y COLOUR".
screen_shows() {
    screenshot || return 1
    local check
    for check in "$@"; do
        read -r kind a b c d <<<"$check"
        case $kind in
            text) [[ "$(text_colours "$a" "$b" "$c")" == "$d" ]] || return 1 ;;
            pixel) [[ "$(pixel_colours "$a,$b")" == "$c" ]] || return 1 ;;
            *) fail "unknown screen check: $check" ;;
        esac
    done
}

# wait_for_screen <what> <check...>
wait_for_screen() {
    local what=$1
    shift
    wait_until "$what" screen_shows "$@"
}

# The main menu over the last title frame (innermost outline red, outermost
# magenta), ready for a key.
menu_shown() { screen_shows "text 9 35 47 0 15" "text 17 32 50 0 15" "pixel 230 40 4" "pixel 217 27 5"; }
# wait_for_menu [what]
# shellcheck disable=SC2120 # the description is optional
wait_for_menu() { wait_until "${1:-the main menu}" menu_shown; }

# open_window [arguments]: an X server, vexo in the working folder, its window.
open_window() {
    start_x_server
    start_vexo "$@"
    wait_for_window
}
# launch [arguments]: open_window, then the main menu.
launch() {
    open_window "$@"
    wait_for_menu
}

# random_archive: a full archive of random bytes in the working folder, kept as $ORIGINAL too.
random_archive() {
    head -c $((RECORD_COUNT * RECORD_BYTES)) /dev/urandom >"$ORIGINAL"
    cp "$ORIGINAL" "$ARCHIVE"
}

# copy_record <from> <to> <source record> <target record>: the archive file
# <to> becomes <from> with the target record replaced by the source record.
copy_record() {
    cp "$1" "$2"
    dd if="$1" of="$2" bs="$RECORD_BYTES" skip=$(($3 - 1)) seek=$(($4 - 1)) count=1 conv=notrunc status=none
}

# view_record <n>: View of record n from the main menu, until the View screen
# stands with its frames.
view_record() {
    send_keys 1
    type_text "$1"
    send_keys Return
    wait_for_screen "the View screen of record $1" "text 1 1 30 0 15" "pixel 127 33 15" "pixel 396 366 15" \
        "pixel 40 49 15" "pixel 105 130 15"
}

# area_matches <x> <y> <picture>: the screen area of the picture's size whose
# top left is screen pixel (x, y) equals the picture, pixel for pixel, in the
# last screenshot.
area_matches() {
    local x=$1 y=$2 picture=$3 size
    size=$(identify -format '%wx%h' "$picture")
    local geometry="$((${size%x*} * SCALE))x$((${size#*x} * SCALE))+$((OFFSET_X + x * SCALE))+$((OFFSET_Y + y * SCALE))"
    convert "$SHOT" -crop "$geometry" +repage -sample "${size}!" "$E2E_TMP/area.png"
    local differing
    differing=$(compare -metric AE "$E2E_TMP/area.png" "$picture" null: 2>&1 || true)
    [[ "${differing%% *}" == "0" ]]
}

portrait_shown() { screenshot && area_matches 41 50 "$E2E_TMP/face.png" && area_matches 134 40 "$E2E_TMP/zoom.png"; }

# wait_for_portrait <n>: the preview and the zoom area show record n of the
# archive exactly as vexo-tool exports it at scale 1 and 4.
wait_for_portrait() {
    "$TOOL" export "$ARCHIVE" "$1" "$E2E_TMP/face.png" >/dev/null
    "$TOOL" export "$ARCHIVE" "$1" "$E2E_TMP/zoom.png" --scale 4 >/dev/null
    wait_until "record $1 in the preview and the zoom area" portrait_shown
}

# The line vexo writes at the start in a folder without an archive.
no_archive_line() { echo "vexo: $WORK_DIR has no kaodata.dat: records read as blank and saving is refused until one is there"; }

# Nothing on stderr but, where the folder had no archive at the start, the one
# line that says so.
expect_no_stderr() {
    if [[ -e "$E2E_TMP/no-archive" ]]; then
        [[ "$(cat "$E2E_TMP/vexo.err")" == "$(no_archive_line)" ]] || fail "vexo wrote to stderr"
    else
        [[ ! -s "$E2E_TMP/vexo.err" ]] || fail "vexo wrote to stderr"
    fi
}

# close_cleanly [key]: the key (space unless named) that ends the program at
# the exit screen; it ends with status 0 and nothing on stderr.
# shellcheck disable=SC2120 # the key is optional
close_cleanly() {
    send_closing_keys "${1:-space}"
    wait_for_exit 0
    expect_no_stderr
}

# quit_cleanly: Quit from the main menu, the exit screen, then close_cleanly.
quit_cleanly() {
    send_keys 4
    wait_for_screen "the exit screen" "text 1 1 22 0 10" "text 5 1 26 0 15"
    close_cleanly
}

# The title of the window, as the window manager reads it.
window_title() { xprop -id "$WINDOW" _NET_WM_NAME 2>/dev/null | sed -n 's/^_NET_WM_NAME(UTF8_STRING) = "\(.*\)"$/\1/p'; }
title_is() { [[ "$(window_title)" == "$1" ]]; }
# wait_for_title <title>
wait_for_title() { wait_until "the title \"$1\" (it is \"$(window_title)\")" title_is "$1"; }

# The request of a window manager's close button.
request_close() { python3 "$(dirname "${BASH_SOURCE[0]}")/close_window.py" "$WINDOW"; }
# request_close_for_box: asks the window to close and waits for the question
# box. On a heavily loaded machine a box has once failed to show within the
# deadline; then the program's state is printed and the close asked once more
# (a second request is harmless: the box is modal, and one more box after the
# answer is taken as the next one).
request_close_for_box() {
    request_close
    local deadline=$((SECONDS + 10))
    until message_box_shown; do
        if ((SECONDS >= deadline)); then
            echo "note ($TEST_NAME): no box 10 s after the close request; the program:" >&2
            ps -o pid,stat,wchan:24,etime,args --pid "$(vexo_pid)" --ppid "$(vexo_pid)" >&2 || true
            request_close
            break
        fi
        sleep 0.1
    done
    wait_until "the message box" message_box_shown
}

# The id of a top-level window named exactly $WINDOW_TITLE other than the
# editor's own (its message box), or nothing.
message_box() {
    local id
    for id in $(xwininfo -root -children 2>/dev/null | grep -F "\"$WINDOW_TITLE\": (" | awk '{ print $1 }'); do
        if [[ $((id)) -ne $((WINDOW)) ]]; then
            echo "$id"
            return
        fi
    done
}
message_box_shown() { [[ -n "$(message_box)" ]]; }
# The buttons of the message box, found by their outline in a screenshot:
# sets BOX_ROW (the middle row of the buttons) and BOX_EDGES (the left and
# right edge of each button, left to right, as that row shows only them).
readonly BOX_BUTTON_OUTLINE="8C8781"
find_box_buttons() {
    local box outline rows
    box=$(message_box)
    [[ -n "$box" ]] || return 1
    import -window "$box" "$E2E_TMP/box.png" 2>/dev/null || return 1
    outline=$(convert "$E2E_TMP/box.png" txt:- | grep -i "#$BOX_BUTTON_OUTLINE" |
              sed 's/^\([0-9]*\),\([0-9]*\):.*/\1 \2/') || return 1
    rows=$(awk '{ print $2 }' <<<"$outline" | sort -n | uniq)
    BOX_ROW=$((($(head -n 1 <<<"$rows") + $(tail -n 1 <<<"$rows")) / 2))
    mapfile -t BOX_EDGES < <(awk -v y="$BOX_ROW" '$2 == y { print $1 }' <<<"$outline" | sort -n)
}
# box_button_count: how many buttons the message box shows.
box_button_count() {
    find_box_buttons || fail "no message box"
    echo $((${#BOX_EDGES[@]} / 2))
}
# click_box_button <n>: clicks the n-th button (from 1, left to right).
click_box_button() {
    find_box_buttons || fail "no message box to click in"
    local left=${BOX_EDGES[$((2 * ($1 - 1)))]:-} right=${BOX_EDGES[$((2 * ($1 - 1) + 1))]:-}
    [[ -n "$left" && -n "$right" ]] || fail "the message box has no button $1"
    xdotool mousemove --window "$(message_box)" $(((left + right) / 2)) "$BOX_ROW" click 1
}
no_message_box() { [[ -z "$(message_box)" ]]; }
