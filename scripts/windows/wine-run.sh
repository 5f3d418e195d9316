#!/usr/bin/env bash
# wine-run.sh PROGRAM.exe [ARGUMENT...]: runs a Windows program of the build
# under Wine, in the Wine prefix WINEPREFIX or else the folder "wine" beside
# the program, made on first use. CMake runs the generators and the tests of
# the Windows build through it.
set -euo pipefail
program=$1
shift
WINEPREFIX=${WINEPREFIX:-$(cd "$(dirname "$program")" && pwd)/wine}
export WINEPREFIX
export WINEDEBUG=${WINEDEBUG:--all}
# No dialog offering to install Wine's .NET and HTML engines, which nothing here uses.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  mkdir -p "$WINEPREFIX"
  # Tests start side by side: one makes the prefix, the others wait for it.
  (
    flock 9
    [[ -f $WINEPREFIX/system.reg ]] || DISPLAY='' wineboot --init >/dev/null 2>&1
    wineserver --wait
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$program" "$@"
