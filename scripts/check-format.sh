#!/usr/bin/env bash
# Fails, naming each place, when a C++ source of the tree is not formatted as
# .clang-format says. Run clang-format -i on the files it names to fix them.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

mapfile -t sources < <(find . \( -path ./build -o -path ./.git \) -prune -o \
                            -type f \( -name '*.cpp' -o -name '*.hpp' \) -print | sort)
clang-format --dry-run -Werror "${sources[@]}"
