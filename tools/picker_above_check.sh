#!/usr/bin/env bash
# Clicks the program's window while its folder picker is open, under a real window manager, as a
# user does who looks back at the window: runs Quorlith on a private X server managed by openbox
# (Debian's settings: a click raises and focuses the window clicked), clicks once (to accept the
# About window), clicks "Save Project", and once the real zenity's folder picker is open:
#   - the picker belongs to the program's window (WM_TRANSIENT_FOR) and is modal
#     (_NET_WM_STATE_MODAL);
#   - the program's window is clicked where the picker does not cover it: once the window manager
#     has handled the click, and again once the program has handled it too (it answered a ping
#     sent after the click) and the window manager what the program asked of it, the picker is
#     stacked above the program's window (_NET_CLIENT_LIST_STACKING) and has the focus;
#   - the focus is put on the program's window and the window manager's close button is pressed
#     (WM_DELETE_WINDOW): the picker takes the focus again and the window stays;
#   - Escape, typed to whatever has the focus, closes the picker, and the program runs on.
# Coordinates are in the program's window, which the window manager places.
#
#   tools/picker_above_check.sh [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y
#                               --save X,Y OUT.png -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1600x1200)
# --after        seconds within which each step must happen (default 60)
# --ready        a tools/pixel_check.py check of the program's window that must hold before the
#                first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --save         the "Save Project" button
# OUT.png        the screen after the click on the program's window
# Exit status: 0 when every step happened as said, 1 otherwise; 77 (skipped) when a program the
# check needs is not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1600x1200
after=60
ready=()
click_first=""
save=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --save) save=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) out=$1; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "$click_first" ] || [ -z "$save" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y --save X,Y OUT.png -- PROGRAM [ARG...]" >&2
  exit 2
fi
for program in Xvfb openbox zenity xdotool xprop xwininfo import compare cc; do
  command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed" >&2; exit 77; }
done
out=$(realpath -m "$out")
picker_title="Pick a folder to save the project into"

begin_session
build_x_client wm_sync
build_x_client wm_ping
build_x_client wm_close

start_xvfb "$size"
start_window_manager
mkdir "$work/run"
cd "$work/run"
start_program "$@"

hex() { printf '0x%x' "$1"; }
program_window() { DISPLAY=$display xdotool search --name '^Quorlith$' 2>/dev/null | head -n1 || true; }
# The window ids of a property of the root window or of window $2, in hex.
ids() {
  local where=(-root)
  [ -z "${2:-}" ] || where=(-id "$2")
  DISPLAY=$display xprop "${where[@]}" -notype "$1" 2>/dev/null | grep -o '0x[0-9a-f]*' || true
}
managed() { ids _NET_CLIENT_LIST | grep -qx "$(hex "$program")"; }
owned() { [ "$(ids WM_TRANSIENT_FOR "$picker")" = "$(hex "$program")" ]; }
modal() { DISPLAY=$display xprop -id "$picker" -notype _NET_WM_STATE | grep -q _NET_WM_STATE_MODAL; }
# Whether the picker is stacked above the program's window; says how they stand when not.
picker_above() {
  local stacking position=0 program_at="" picker_at=""
  stacking=$(ids _NET_CLIENT_LIST_STACKING)
  for id in $stacking; do
    position=$((position + 1))
    [ "$id" != "$(hex "$program")" ] || program_at=$position
    [ "$id" != "$(hex "$picker")" ] || picker_at=$position
  done
  [ -n "$program_at" ] && [ -n "$picker_at" ] && [ "$picker_at" -gt "$program_at" ] && return 0
  echo "stacking, bottom to top: $(tr '\n' ' ' <<<"$stacking")(program $(hex "$program"), picker $(hex "$picker"))" >&2
  return 1
}
focused() { [ "$(DISPLAY=$display xdotool getwindowfocus 2>/dev/null || true)" = "$1" ]; }
picker_focused() { focused "$picker"; }
picker_holds() {
  picker_above || { echo "the program's window is stacked above its picker $1" >&2; exit 1; }
  picker_focused || { echo "the picker has not the focus $1 (the focus: $(DISPLAY=$display xdotool getwindowfocus || true))" >&2; exit 1; }
}
click_in_window() {
  local c
  IFS=, read -r -a c <<<"$1"
  DISPLAY=$display xdotool mousemove --window "$program" "${c[0]}" "${c[1]}" click 1
}
# A point of the screen in the program's window, 40 pixels in from an edge or a corner, that the
# picker with its frame does not cover.
uncovered_point() {
  local X Y WIDTH HEIGHT SCREEN WINDOW
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$picker")"
  local extents left right top bottom
  extents=$(DISPLAY=$display xprop -id "$picker" -notype _NET_FRAME_EXTENTS | grep -o '[0-9][0-9]*' | tr '\n' ' ')
  read -r left right top bottom <<<"$extents"
  local px0=$((X - ${left:-0})) py0=$((Y - ${top:-0})) px1=$((X + WIDTH + ${right:-0})) py1=$((Y + HEIGHT + ${bottom:-0}))
  eval "$(DISPLAY=$display xdotool getwindowgeometry --shell "$program")"
  local x y
  for x in $((X + 40)) $((X + WIDTH / 2)) $((X + WIDTH - 40)); do
    for y in $((Y + 40)) $((Y + HEIGHT / 2)) $((Y + HEIGHT - 40)); do
      if [ "$x" -lt "$px0" ] || [ "$x" -ge "$px1" ] || [ "$y" -lt "$py0" ] || [ "$y" -ge "$py1" ]; then
        echo "$x $y"
        return 0
      fi
    done
  done
  echo "the picker covers the program's window whole" >&2
  exit 1
}

wait_for "window" has_window
program=$(program_window)
wait_for "the window managed by openbox" managed
shot_window=$program
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}
shot_window=""

click_in_window "$save"
wait_for "folder picker \"$picker_title\"" window_shown "$picker_title"
picker=$(window_titled "$picker_title")
wait_for "the picker owned by the program's window" owned
modal || { echo "the picker is not modal: $(DISPLAY=$display xprop -id "$picker" _NET_WM_STATE)" >&2; exit 1; }
wait_for "the picker with the focus" picker_focused
echo "the picker $(hex "$picker") is open, modal and owned by the program's window $(hex "$program")" >&2

read -r x y <<<"$(uncovered_point)"
DISPLAY=$display xdotool mousemove "$x" "$y" click 1
DISPLAY=$display "$work/wm_sync"
picker_holds "once the window manager handled the click at $x,$y"
DISPLAY=$display "$work/wm_ping" Quorlith 1 0 $((after * 1000)) >/dev/null
DISPLAY=$display "$work/wm_sync"
picker_holds "once the program handled the click at $x,$y"
shot "$out" || { cat "$work/import.log" >&2; exit 1; }
echo "screenshot $out: after a click on the program's window at $x,$y the picker stands above it with the focus" >&2

DISPLAY=$display xdotool windowfocus --sync "$program"
DISPLAY=$display "$work/wm_close" Quorlith
wait_for "the focus back on the picker after the close request" picker_focused
picker_holds "after the close request"
echo "the close request brought the picker forward" >&2

DISPLAY=$display xdotool key Escape
wait_for "picker closed by Escape" window_gone "$picker_title"
alive "after the picker closed"
has_window || { echo "the program's window is gone" >&2; exit 1; }
echo "Escape closed the picker; the program runs on" >&2
