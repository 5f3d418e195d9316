#!/usr/bin/env bash
# Runs shellcheck on every shell script of the tree: the *.sh files and the
# files that start with a shell's #! line or a "# shellcheck shell=" line
# (sourced scripts such as the bash completion).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

scripts=()
while IFS= read -r file; do
  if [[ "$file" == *.sh ]] || head -n 1 "$file" | grep -Eq '^(#!.*\b(ba|da|k)?sh\b|# shellcheck shell=)'; then
    scripts+=("$file")
  fi
done < <(find . \( -path ./build -o -path ./.git \) -prune -o -type f -print | sort)
shellcheck -x "${scripts[@]}"
