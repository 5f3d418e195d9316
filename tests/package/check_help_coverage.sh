#!/usr/bin/env bash
# check_help_coverage.sh VEXO_TOOL MANUAL.1.gz COMPLETION DESCRIPTION: every
# command that `vexo-tool --help` lists, every subcommand of a command (patch
# create, apply, show) and every option of each one's --help, is in the
# rendered manual page and is offered by the bash completion; every command,
# and every picture format that `import --help` names, is named in the manual
# page's DESCRIPTION and in the package's description (the file DESCRIPTION).
set -uo pipefail
tool=$1
manual=$2
completion=$3
description=$4
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The words of the entries under heading $2 of the help text $1, read
# independently of the completion's own parser.
entries() {
  awk -v heading="$2:" '/^[A-Za-z].*:$/ { listing = ($0 == heading); next }
                        listing && /^  [^ ]/ { n = split($1, names, ","); for (i = 1; i <= n; i++) print names[i] }' <<<"$1"
}

rendered=$(MANWIDTH=200 man -l "$manual" 2>&1) || fail "man -l $manual failed"
mapfile -t commands < <(entries "$("$tool" --help)" Subcommands)
[[ ${#commands[@]} -gt 0 ]] || fail "vexo-tool --help lists no commands"

# shellcheck source=/dev/null
source "$completion"
# complete WORD...: what the completion offers for the last word.
complete_words() {
  COMP_WORDS=("$tool" "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _vexo_tool
  printf '%s\n' "${COMPREPLY[@]}"
}

# A command named as a word of its own: "sheet" is not found in "sheet-import".
names() { grep -qE "(^|[^a-z-])$1([^a-z-]|\$)" <<<"$2"; }
described=$(awk '/^[A-Z]/ { on = ($0 == "DESCRIPTION"); next } on' <<<"$rendered" | tr '\n' ' ')
package_text=$(tr '\n' ' ' <"$description")

for format in PNG JPEG BMP GIF WebP; do
  names "$format" "$("$tool" import --help)" || continue
  names "$format" "$described" || fail "the manual page's DESCRIPTION does not name $format, which import reads"
  names "$format" "$package_text" || fail "the package description ($description) does not name $format, which import reads"
done

offered=$(complete_words "")
for command in "${commands[@]}"; do
  names "$command" "$described" || fail "the manual page's DESCRIPTION does not name the command $command"
  names "$command" "$package_text" || fail "the package description ($description) does not name the command $command"
  grep -qxF "$command" <<<"$offered" || fail "completion does not offer the command $command"
  # The command's part of the COMMANDS section: from its heading, the name
  # alone at the subsection indent, to the next heading.
  section=$(awk -v name="$command" '/^[A-Z]/ { commands = ($0 == "COMMANDS"); on = 0; next }
                                    commands && /^   [^ ]/ { on = ($0 == "   " name); if (on) print; next }
                                    on' <<<"$rendered")
  [[ -n $section ]] || fail "the manual page has no section for the command $command"
  options=$(complete_words "$command" -)
  mapfile -t command_options < <(entries "$("$tool" "$command" --help)" Options)
  for option in "${command_options[@]}"; do
    grep -qxF -- "$option" <<<"$options" || fail "completion does not offer $option of $command"
    grep -qF -- "$option" <<<"$section" || fail "the manual page has no $option in the section of $command"
  done
  mapfile -t subcommands < <(entries "$("$tool" "$command" --help)" Subcommands)
  offered_subcommands=$(complete_words "$command" "")
  for subcommand in "${subcommands[@]}"; do
    grep -qxF "$subcommand" <<<"$offered_subcommands" || fail "completion does not offer $command $subcommand"
    options=$(complete_words "$command" "$subcommand" -)
    mapfile -t subcommand_options < <(entries "$("$tool" "$command" "$subcommand" --help)" Options)
    for option in "${subcommand_options[@]}"; do
      grep -qxF -- "$option" <<<"$options" || fail "completion does not offer $option of $command $subcommand"
      grep -qF -- "$option" <<<"$section" || fail "the manual page has no $option in the section of $command"
    done
  done
done

[[ $failures -eq 0 ]] && echo "help coverage: ${#commands[@]} commands in the manual page and the completion"
exit $((failures > 0))
