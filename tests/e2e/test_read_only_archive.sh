# An archive that may not be written (a read-only copy, a mod shared
# read-only), run by a user who is not root: View shows its records and
# writes the working files; Copy into it ends with "Permission denied" for
# writing, and the archive and its history are as they were.
source "$(dirname "$0")/lib.sh"

readonly VIEWED=42 SOURCE=5
random_archive
chmod 444 "$ARCHIVE"
if [[ $(id -u) -eq 0 ]]; then
    # Root may write any file: the editor runs as nobody, in a folder of its own.
    id nobody >/dev/null 2>&1 || fail "no user nobody to run the editor as"
    chmod 755 "$E2E_TMP"
    chown nobody "$WORK_DIR" "$ARCHIVE"
    # A copy of the editor in the test's own folder: the build may lie in a
    # folder nobody may not enter (a checkout under a private temporary one).
    cp "$VEXO" "$E2E_TMP/vexo"
    chmod 755 "$E2E_TMP/vexo"
    VEXO=$E2E_TMP/vexo
    # shellcheck disable=SC2034 # start_vexo (lib.sh) runs the editor under it
    RUN_AS=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups env HOME="$WORK_DIR")
fi

launch
view_record "$VIEWED"
wait_for_portrait "$VIEWED"
expected_hex=$(od -An -v -tx1 -j $(((VIEWED - 1) * RECORD_BYTES)) -N "$RECORD_BYTES" "$ORIGINAL" | tr -d ' \n' | tr a-f A-F)
[[ "$(cat "$WORK_DIR/sip.dat")" == "$expected_hex" ]] || fail "sip.dat is not record $VIEWED as hexadecimal text"
send_keys space
wait_for_menu "the main menu after View"

# Copy: the source is read, the target prompt stands on row 14; opening the
# archive for writing fails at once, reported on rows 15 to 17.
send_keys 3
type_text "$SOURCE"
send_keys Return
wait_for_screen "the failure report" "text 14 1 29 0 15" "text 15 1 17 0 15" "text 15 18 80 0" \
    "text 16 1 53 0 15" "text 16 54 80 0" "text 17 1 31 0 15"
send_closing_keys space
wait_for_exit 1
expected="vexo: Permission denied (opening kaodata.dat for writing: Permission denied)"
[[ "$(cat "$E2E_TMP/vexo.err")" == "$expected" ]] || fail "standard error is not: $expected"
cmp -s "$ARCHIVE" "$ORIGINAL" || fail "the archive changed"
[[ ! -e "$ARCHIVE.history" ]] || fail "a history was written"
