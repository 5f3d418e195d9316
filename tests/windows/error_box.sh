# error_box.sh VEXO_EXE LINUX_BUILD_DIR: vexo.exe started with no console (as
# from Explorer: Wine's start) and a wrong command line shows the failure in
# a message box, and ends once it is answered.
set -euo pipefail
windows_exe=$(realpath "$1")
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../e2e/lib.sh
source "$here/../e2e/lib.sh"

start_x_server
# No console and no standard handles: what Explorer gives a windowed program.
WINEDEBUG=-all wine start /unix "$windows_exe" --scale 99 </dev/null >/dev/null 2>&1
box() { xwininfo -root -tree 2>/dev/null | grep -F '"Vexo Photo Editer": ("vexo.exe"' | awk '{ print $1 }'; }
box_shown() { [[ -n "$(box)" ]]; }
wait_until "the message box" box_shown
WINDOW=$(box)
import -window "$WINDOW" "$SHOT" 2>/dev/null || true
# Wine's own boxes take keys only with the focus (there is no window manager).
xdotool windowfocus --sync "$WINDOW"
xdotool key Return
box_gone() { ! pgrep -f 'vexo\.exe --scale 99' >/dev/null && ! box_shown; }
wait_until "vexo.exe to end once the box is answered" box_gone
echo "error box under Wine: a wrong command line without a console shown in a message box"
