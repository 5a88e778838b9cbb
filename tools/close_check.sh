#!/usr/bin/env bash
# Closes the program's window with unsaved work as a user would, on a private X server with the real
# zenity: runs Quorlith, clicks once (to accept the About window), drops a grid (work a save would
# keep), and asks the window to close as a window manager's close button does. The question "Save
# project before closing?" must come; Escape in it must leave the program running with its window,
# as the screen settles. Closing again must ask again, and "Don't Save" (reached with Shift+Tab
# twice from the focused "Save") must end the program with status 0.
# With --window-question the program runs where no box can be shown (zenity out of its PATH, say):
# the window asks the question itself, Escape goes to the window, and "Don't Save" is a click.
#
#   tools/close_check.sh [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y
#                        [--window-question X,Y] OUT.png GRID -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds within which each step must happen (default 60)
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --window-question  the question is the window's own, its "Don't Save" button at X,Y
# OUT.png        the settled screen after Escape; OUT.question.png the screen with the question open
# Exit status: 0 when every step happened as said, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
ready=()
click_first=""
window_question=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --window-question) window_question=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else grid=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${grid:-}" ] || [ -z "$click_first" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y OUT.png GRID -- PROGRAM [ARG...]" >&2
  exit 2
fi
grid=$(realpath "$grid") # a drop carries an absolute file URI
question="Save project before closing?"

begin_session

build_x_client xdnd_drop
build_x_client wm_close

start_xvfb "$size"

start_program "$@"


wait_for "window" has_window
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}

# Work a save would keep: a grid on a map of its own.
DISPLAY=$display "$work/xdnd_drop" Quorlith "$grid" || { cat "$work/program.log" >&2; exit 1; }
settle "$work/dropped.png" "$after" || { echo "the screen did not settle after the drop" >&2; exit 1; }

asked_in_window() { [ "$(grep -c 'the window asks itself' "$work/program.log")" -ge "$1" ]; }
focus_window() { DISPLAY=$display xdotool windowfocus --sync "$(DISPLAY=$display xdotool search --name '^Quorlith$' | head -n1)"; }

# The window's close button: the question comes.
DISPLAY=$display "$work/wm_close" Quorlith
if [ -z "$window_question" ]; then
  wait_for "question \"$question\"" window_shown "$question"
else
  wait_for "question asked in the window" asked_in_window 1
fi
settle "${out%.png}.question.png" "$after" || { echo "the screen did not settle with the question open" >&2; exit 1; }
echo "the question is open: ${out%.png}.question.png" >&2

# Escape: the question goes, the program and its window stay.
if [ -z "$window_question" ]; then
  DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$question")" key Escape
  wait_for "question closed by Escape" window_gone "$question"
else
  focus_window
  DISPLAY=$display xdotool key Escape
  grep_cancelled() { grep -q 'Closing cancelled' "$work/program.log"; }
  wait_for "question cancelled by Escape" grep_cancelled
fi
settle "$out" "$after" || { echo "the screen did not settle after Escape" >&2; exit 1; }
alive "after Escape in the question"
has_window || { echo "the window is gone after Escape" >&2; exit 1; }
echo "screenshot $out: Escape left the program running" >&2

# Closing again asks again; Don't Save ends the program.
DISPLAY=$display "$work/wm_close" Quorlith
if [ -z "$window_question" ]; then
  wait_for "question \"$question\" asked again" window_shown "$question"
  DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$question")" key shift+Tab shift+Tab Return
else
  wait_for "question asked in the window again" asked_in_window 2
  settle "$work/asked_again.png" "$after" || { echo "the screen did not settle with the question asked again" >&2; exit 1; }
  IFS=, read -r -a at <<<"$window_question"
  DISPLAY=$display xdotool mousemove "${at[0]}" "${at[1]}" click 1
fi
deadline=$((SECONDS + after))
while kill -0 "$prog_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "the program still runs ${after}s after Don't Save" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.2
done
status=0
wait "$prog_pid" || status=$?
prog_pid=""
[ "$status" -eq 0 ] || { echo "the program ended with status $status after Don't Save:" >&2; cat "$work/program.log" >&2; exit 1; }
echo "Don't Save ended the program with status 0" >&2
