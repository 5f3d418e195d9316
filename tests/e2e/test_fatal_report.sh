# A failing file operation ends the program with the failure report: an
# archive that is a folder cannot be opened for View. After a key the window
# closes, the report is on standard error too, and the exit status is 1.
source "$(dirname "$0")/lib.sh"

mkdir "$ARCHIVE"

launch
send_keys 1
# The View prompt on row 1, then on new rows the message, the place and the request.
wait_for_screen "the failure report" "text 1 1 27 0 15" "text 2 1 17 0 15" "text 4 1 31 0 15"
send_closing_keys space
wait_for_exit 1
grep -q "^vexo: Permission denied" "$E2E_TMP/vexo.err" || fail "the report is not on standard error"
[[ -d "$ARCHIVE" ]] || fail "the folder standing for the archive was changed"
