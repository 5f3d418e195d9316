# The file that names the folder used last, when it is not one the editor
# wrote: a FIFO is neither waited on nor written through, and a 1 GiB file
# (sparse) is not read whole. Either is forgotten: the editor starts at once,
# asking where there is no archive, and remembers the folder worked in in a
# regular file again.
source "$(dirname "$0")/lib.sh"

unset DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR
export ASK=1
last_folder_file="$XDG_STATE_HOME/vexo/last-folder"
mkdir -p "$(dirname "$last_folder_file")"
game="$E2E_TMP/game"
mkdir -p "$game"
"$TOOL" demo "$game/kaodata.dat" >/dev/null

start_x_server

# A FIFO, from a folder without an archive: the question, then Quit.
mkfifo "$last_folder_file"
start_vexo
wait_until "the message box" message_box_shown
click_box_button "$(box_button_count)"
wait_for_exit 0
[[ ! -e "$last_folder_file" ]] || fail "the FIFO stayed"

# A FIFO, from a folder with an archive: nothing read, the window, and the
# folder remembered in a regular file.
mkfifo "$last_folder_file"
random_archive
start_vexo
wait_for_window
wait_for_menu "the menu beside a FIFO for the last folder"
quit_cleanly
[[ -f "$last_folder_file" && ! -p "$last_folder_file" ]] || fail "the FIFO was not replaced"
[[ "$(cat "$last_folder_file")" == "$WORK_DIR" ]] || fail "remembered '$(cat "$last_folder_file")'"

# 1 GiB that starts with a folder holding an archive: not a file the editor
# wrote, so forgotten, and asked about at once.
printf '%s\n' "$game" >"$last_folder_file"
truncate -s 1G "$last_folder_file"
elsewhere="$E2E_TMP/elsewhere"
mkdir -p "$elsewhere"
START_DIR=$elsewhere start_vexo
# A new client may be given the ids of the window gone (WINDOW is read by lib.sh).
# shellcheck disable=SC2034
WINDOW=""
wait_until "the message box" message_box_shown
click_box_button "$(box_button_count)"
wait_for_exit 0
[[ ! -e "$last_folder_file" ]] || fail "the 1 GiB file stayed"
