#!/usr/bin/env bash
# check_command_lines.sh VEXO VEXO_TOOL VERSION: --version and --help of both
# programs print and succeed without a display (so the editor opens no
# window for them), and a wrong command line of the editor is refused with
# status 2 and one line on standard error.
set -uo pipefail
vexo=$1
tool=$2
version=$3
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME STATUS COMMAND...: COMMAND without a display exits with STATUS.
run() {
  local name=$1 expected=$2; shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=x11 "$@" >"$scratch/$name.out" 2>"$scratch/$name.err"
  local status=$?
  [[ $status -eq $expected ]] || fail "$* exited with $status, not $expected: $(cat "$scratch/$name.err")"
}

run vexo_version 0 "$vexo" --version
[[ $(cat "$scratch/vexo_version.out") == "vexo $version" ]] || fail "vexo --version printed '$(cat "$scratch/vexo_version.out")'"
run tool_version 0 "$tool" --version
[[ $(cat "$scratch/tool_version.out") == "vexo-tool $version" ]] ||
  fail "vexo-tool --version printed '$(cat "$scratch/tool_version.out")'"

for option in --help -h; do
  run vexo_help 0 "$vexo" "$option"
  grep -q '^Usage: vexo' "$scratch/vexo_help.out" || fail "vexo $option printed no usage"
  grep -q -- '--version' "$scratch/vexo_help.out" || fail "vexo $option does not name --version"
done

for arguments in "--bogus" "-x" "a b" "--help extra" "--version --help" "--scale" "--scale 0" "--scale x" \
                 "--scale=17" "--fullscreen --bogus"; do
  read -ra words <<<"$arguments"
  run vexo_usage 2 "$vexo" "${words[@]}"
  [[ $(wc -l <"$scratch/vexo_usage.err") -eq 1 ]] || fail "vexo $arguments: not one line on stderr"
  [[ -s "$scratch/vexo_usage.out" ]] && fail "vexo $arguments wrote to stdout"
done

# A folder that does not exist is refused before any window, with one line.
run vexo_folder 1 "$vexo" "$scratch/missing"
[[ $(cat "$scratch/vexo_folder.err") == "vexo: $scratch/missing: no such folder" ]] ||
  fail "vexo MISSING printed '$(cat "$scratch/vexo_folder.err")'"

# A file that is not an archive is refused the same way; FOLDER/kaodata.dat
# stands for FOLDER (here one that does not exist).
touch "$scratch/notes.txt"
run vexo_file 1 "$vexo" "$scratch/notes.txt"
[[ $(cat "$scratch/vexo_file.err") == "vexo: $scratch/notes.txt: neither a folder nor a kaodata.dat" ]] ||
  fail "vexo FILE printed '$(cat "$scratch/vexo_file.err")'"
run vexo_archive 1 "$vexo" "$scratch/missing/KAODATA.DAT"
[[ $(cat "$scratch/vexo_archive.err") == "vexo: $scratch/missing: no such folder" ]] ||
  fail "vexo MISSING/KAODATA.DAT printed '$(cat "$scratch/vexo_archive.err")'"

# A version that cannot be written is a failure, not a success.
if [[ -e /dev/full ]]; then
  env -u DISPLAY "$vexo" --version >/dev/full 2>/dev/null
  [[ $? -eq 1 ]] || fail "vexo --version into a full disk did not fail"
fi

[[ $failures -eq 0 ]] && echo "command lines: all checks passed"
exit $((failures > 0))
