# Started as from the desktop (no --no-ask) in a folder without kaodata.dat:
# a message box asks before any window. "Quit" leaves the folder as it was;
# "Make a demo archive here" makes the demo there (for the home folder and the
# program's own, in the XDG data folder) and opens the menu on it; "Choose a
# folder…" runs the desktop's chooser (here a stand-in zenity). The folder worked in is
# remembered: a later start without a folder returns to it while it holds an
# archive, and forgets it once it does not. `vexo FOLDER/kaodata.dat` works
# in FOLDER. A folder whose archive is named in other letters is told what to
# rename, and offered no demo.
source "$(dirname "$0")/lib.sh"

# No portal: the stand-in zenity is the chooser.
unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
chooser_bin="$E2E_TMP/bin"
mkdir -p "$chooser_bin"
cat >"$chooser_bin/zenity" <<'ZENITY'
#!/bin/sh
printf '%s\n' "$@" >"$CHOOSER_LOG"
cat "$CHOOSER_ANSWER"
ZENITY
chmod +x "$chooser_bin/zenity"
export PATH="$chooser_bin:$PATH" CHOOSER_LOG="$E2E_TMP/chooser.log" CHOOSER_ANSWER="$E2E_TMP/chooser.answer"
readonly CHOOSE=1 DEMO=2 QUIT=3
export ASK=1
last_folder_file="$XDG_STATE_HOME/vexo/last-folder"

start_x_server

wait_for_box() {
    wait_until "the message box" message_box_shown
    [[ "$(box_button_count)" == 3 ]] || fail "the box shows $(box_button_count) buttons, not 3"
    require_running
    find_window 2>/dev/null && [[ "$WINDOW" != "$(message_box)" ]] && fail "a window opened before the answer"
    return 0
}
folder_is_empty() { [[ -z "$(ls -A "$1")" ]] || fail "$1 is not empty: $(ls -A "$1")"; }

# Quit: nothing made, nothing remembered, status 0.
start_vexo
wait_for_box
screenshot_box="$BUILD_DIR/e2e-screens/start_without_archive_box.png"
mkdir -p "$(dirname "$screenshot_box")"
import -window "$(message_box)" "$screenshot_box"
click_box_button $QUIT
wait_for_exit 0
folder_is_empty "$WORK_DIR"
[[ ! -e "$XDG_STATE_HOME" ]] || fail "a quit left a state folder"

# Make a demo archive here: the demo, then the menu on it, and the folder
# remembered.
start_vexo
wait_for_box
click_box_button $DEMO
wait_until "the message box to go" no_message_box
wait_for_window
wait_for_menu "the menu on the demo archive"
wait_for_title "$WINDOW_TITLE - $WORK_DIR"
"$TOOL" demo "$E2E_TMP/demo.dat" >/dev/null
cmp -s "$ARCHIVE" "$E2E_TMP/demo.dat" || fail "the archive made is not the demo"
[[ "$(cat "$last_folder_file")" == "$WORK_DIR" ]] || fail "remembered '$(cat "$last_folder_file")'"
quit_cleanly

# A second start without a folder, from a folder without an archive, returns
# to the last folder without asking.
elsewhere="$E2E_TMP/elsewhere"
mkdir -p "$elsewhere"
START_DIR=$elsewhere start_vexo
wait_for_window
wait_for_menu "the menu in the last folder"
wait_for_title "$WINDOW_TITLE - $WORK_DIR"
quit_cleanly
folder_is_empty "$elsewhere"

# vexo FOLDER/kaodata.dat works in FOLDER, which is remembered from then on.
other="$E2E_TMP/other"
mkdir -p "$other"
"$TOOL" demo "$other/kaodata.dat" >/dev/null
START_DIR=$elsewhere start_vexo "$other/kaodata.dat"
wait_for_window
wait_for_menu "the menu in the folder of the archive named"
wait_for_title "$WINDOW_TITLE - $other"
quit_cleanly
[[ "$(cat "$last_folder_file")" == "$other" ]] || fail "remembered '$(cat "$last_folder_file")'"

# The last folder lost its archive: forgotten, and the box asks again;
# Choose a folder… takes the chooser's answer.
rm "$other/kaodata.dat"
chosen="$E2E_TMP/chosen"
mkdir -p "$chosen"
random_archive
mv "$ARCHIVE" "$chosen/kaodata.dat"
echo "$chosen" >"$CHOOSER_ANSWER"
START_DIR=$elsewhere start_vexo
wait_for_box
[[ ! -e "$last_folder_file" ]] || fail "a folder without its archive stayed remembered"
click_box_button $CHOOSE
wait_until "the message box to go" no_message_box
wait_for_window
wait_for_menu "the menu in the folder chosen"
wait_for_title "$WINDOW_TITLE - $chosen"
grep -qx -- --directory "$CHOOSER_LOG" || fail "the chooser was not asked for a folder: $(cat "$CHOOSER_LOG")"
quit_cleanly
folder_is_empty "$elsewhere"

# The home folder keeps its top clean: the demo goes into the data folder.
home="$E2E_TMP/home"
mkdir -p "$home"
rm -f "$last_folder_file"
HOME=$home START_DIR=$home start_vexo
wait_for_box
click_box_button $DEMO
wait_until "the message box to go" no_message_box
wait_for_window
wait_for_menu "the menu on the demo archive of the home folder"
wait_for_title "$WINDOW_TITLE - $XDG_DATA_HOME/vexo/demo"
cmp -s "$XDG_DATA_HOME/vexo/demo/kaodata.dat" "$E2E_TMP/demo.dat" || fail "no demo archive in the data folder"
quit_cleanly
folder_is_empty "$home"

# Started in the program's own folder (as an installed program's menu entry
# may start it, where the user may not write): the demo goes into the data
# folder too, nothing beside the program.
program="$E2E_TMP/program"
mkdir -p "$program"
cp "$VEXO" "$program/vexo"
rm -rf "$XDG_DATA_HOME/vexo/demo" "$last_folder_file"
installed=$VEXO
VEXO=$program/vexo START_DIR=$program start_vexo
VEXO=$installed
wait_for_box
click_box_button $DEMO
wait_until "the message box to go" no_message_box
wait_for_window
wait_for_menu "the menu on the demo archive of the program's folder"
wait_for_title "$WINDOW_TITLE - $XDG_DATA_HOME/vexo/demo"
cmp -s "$XDG_DATA_HOME/vexo/demo/kaodata.dat" "$E2E_TMP/demo.dat" || fail "no demo archive in the data folder"
quit_cleanly
[[ "$(ls -A "$program")" == vexo ]] || fail "$program holds $(ls -A "$program")"

# A folder whose archive is named in capitals: no demo beside it (the box
# keeps Choose a folder… and Quit); named on the command line, as the folder
# or as the file, one line says what to rename, and no box comes.
upper="$E2E_TMP/upper"
mkdir -p "$upper"
"$TOOL" demo "$upper/KAODATA.DAT" >/dev/null
rm -f "$last_folder_file"
START_DIR=$upper start_vexo
# A new client may be given the ids of the window gone (WINDOW is read by lib.sh).
# shellcheck disable=SC2034
WINDOW=""
wait_until "the message box" message_box_shown
[[ "$(box_button_count)" == 2 ]] || fail "the box beside KAODATA.DAT shows $(box_button_count) buttons, not 2"
click_box_button 2
wait_for_exit 0
[[ "$(ls -A "$upper")" == KAODATA.DAT ]] || fail "$upper holds $(ls -A "$upper")"
for named in "$upper" "$upper/KAODATA.DAT" "$upper/kaodata.dat"; do
    start_vexo "$named"
    wait_for_exit 1
    expected="vexo: $upper/KAODATA.DAT: the archive is read as kaodata.dat, in small letters: rename the file to that"
    [[ "$(cat "$E2E_TMP/vexo.err")" == "$expected" ]] || fail "vexo $named said: $(cat "$E2E_TMP/vexo.err")"
done
[[ "$(ls -A "$upper")" == KAODATA.DAT ]] || fail "$upper holds $(ls -A "$upper")"
# With --no-ask it is worked in as it is, and the line that says it has no
# archive is followed by the one that says what to rename.
ASK="" START_DIR=$upper start_vexo
wait_for_window
wait_for_menu "the menu beside KAODATA.DAT"
send_keys 4
wait_for_screen "the exit screen" "text 1 1 22 0 10"
send_closing_keys space
wait_for_exit 0
expected="vexo: $upper has no kaodata.dat: records read as blank and saving is refused until one is there
vexo: KAODATA.DAT: the archive is read as kaodata.dat, in small letters: rename the file to that"
[[ "$(cat "$E2E_TMP/vexo.err")" == "$expected" ]] || fail "vexo --no-ask said: $(cat "$E2E_TMP/vexo.err")"
