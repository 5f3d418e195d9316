#!/usr/bin/env bash
# full_disk.sh WINDOWS_VEXO_TOOL_EXE: vexo-tool.exe under Wine on a file
# system that fills up (a small tmpfs): a write that does not fit fails
# with the disk named full, the archive stays as it was, and nothing is left
# beside it. Mounting needs root; without it this says SKIPPED.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
tool=$(realpath "$1")
run=$here/../../scripts/windows/wine-run.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/vexo-windows-full-disk.XXXXXX")
disk=$work/disk
mkdir -p "$disk"
cleanup() {
  cd /
  wineserver --wait 2>/dev/null || true
  if mountpoint -q "$disk"; then umount "$disk"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL (full disk under Wine): $*" >&2
  exit 1
}

# Room for the archive (589440 bytes) and little else.
if ! mount -t tmpfs -o size=600k,mode=0777 vexo-full-disk "$disk" 2>"$work/mount.log"; then
  echo "SKIPPED: the full-disk test under Wine: cannot mount a small file system ($(head -1 "$work/mount.log"))"
  exit 0
fi

cd "$disk"
"$run" "$tool" demo kaodata.dat >/dev/null
cp kaodata.dat "$work/original.dat"
status=0
"$run" "$tool" sheet kaodata.dat sheet.png >"$work/sheet.out" 2>&1 || status=$?
[[ $status -ne 0 ]] || fail "a contact sheet larger than the free space was reported written"
grep -qi 'space\|full' "$work/sheet.out" || fail "the failure does not say the disk is full: $(cat "$work/sheet.out")"

(cd "$work" && "$run" "$tool" export disk/kaodata.dat 1 face.png >/dev/null)
head -c 200000 /dev/zero >filler 2>/dev/null || true  # whatever still fits
status=0
"$run" "$tool" import kaodata.dat 2 ../face.png >"$work/import.out" 2>&1 || status=$?
[[ $status -ne 0 ]] || fail "an import with the disk full was reported written"
grep -qi 'space\|full' "$work/import.out" || fail "the failure does not say the disk is full: $(cat "$work/import.out")"
cmp -s kaodata.dat "$work/original.dat" || fail "the archive changed on a full disk"
rm -f filler
leftovers=$(find . -name '.*' ! -name . | head -1)
[[ -z $leftovers ]] || fail "$leftovers was left on the full disk"
echo "full disk under Wine: the sheet and the import refused, the archive whole, nothing left"
