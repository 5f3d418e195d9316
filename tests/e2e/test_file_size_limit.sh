# Under a file-size limit smaller than sip.dat, View cannot write it: the
# editor reports "Disk full" (on the screen and on standard error), exits with
# status 1 after a key, and leaves no temporary file and the archive as it was.
source "$(dirname "$0")/lib.sh"

random_archive

# 2 KiB, less than the 3840 bytes of sip.dat.
LIMITED="$E2E_TMP/limited-vexo"
printf '#!/usr/bin/env bash\nulimit -f 2\nexec "%s" "$@"\n' "$VEXO" >"$LIMITED"
chmod +x "$LIMITED"
VEXO="$LIMITED"

reported() { grep -q "^vexo: Disk full" "$E2E_TMP/vexo.err"; }

launch
send_keys 1
type_text 12
send_keys Return
wait_until "the failure report on standard error" reported
send_closing_keys space
wait_for_exit 1
left=$(find "$WORK_DIR" -mindepth 1 -maxdepth 1 -printf '%f ')
[[ "$left" == "kaodata.dat " ]] || fail "files were left behind: $left"
cmp -s "$ARCHIVE" "$ORIGINAL" || fail "the archive changed"
