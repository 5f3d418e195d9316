#!/usr/bin/env bash
# commands-h2m.sh TOOL OUT: a help2man include file with a COMMANDS section
# built from `TOOL COMMAND --help` of every command that `TOOL --help` lists,
# so the manual page follows the help as commands are added.
set -euo pipefail
tool=$1
out=$2

# The commands: the first word of each entry under "Subcommands:".
commands() {
  "$tool" --help | awk '/^[A-Za-z].*:$/ { listing = ($0 == "Subcommands:") ; next }
                        listing && /^  [^ ]/ { print $1 }'
}

# One command's help as roff: the text before "Usage:" a paragraph, the usage
# line in bold, every "Heading:" a list of tagged entries.
command_roff() {
  "$tool" "$1" --help | awk -v name="$1" '
    function escape(text) { gsub(/\\/, "\\e", text); gsub(/-/, "\\-", text); sub(/^[.'"'"']/, "\\\\\\&&", text); return text }
    BEGIN { print ".SS \"" escape(name) "\"" }
    /^$/ { next }
    /^Usage: / { sub(/^Usage: /, ""); print ".PP\n.B " escape($0); next }
    /^[A-Za-z][^ ].*:$/ { print ".PP\n.I " escape($0); next }
    /^  [^ ]/ {
      entry = substr($0, 3)
      split_at = match(entry, /   */)
      print ".TP"
      if (split_at) {
        print ".B " escape(substr(entry, 1, split_at - 1))
        print escape(substr(entry, split_at + RLENGTH))
      } else {
        print ".B " escape(entry)
      }
      next
    }
    /^   / { sub(/^ +/, ""); print escape($0); next }
    { print ".PP\n" escape($0) }
  '
}

{
  echo "[COMMANDS]"
  while IFS= read -r command; do
    command_roff "$command"
  done < <(commands)
} >"$out.tmp"
mv "$out.tmp" "$out"
