#!/usr/bin/env bash
# Drops onto a program that is busy in a message box, as a user would: runs Quorlith on a private X
# server, clicks once (to accept the About window), drops a grid the program refuses, and while its
# message box is open drops it again from a drag source that gets no answer and gives up (its window
# is gone before the program reads the drop). Then it closes the box with Return, as a user would,
# and drops a good grid: the program must still run, take that drop and draw the grid fitted into
# its map area, and must have logged the X error that answering the vanished source caused. With
# --during-box the good grid is dropped while the box is still open, by a source that the window
# tells the drop was taken; closing the box must then be enough to have it drawn.
#
#   tools/busy_drop_check.sh [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y
#                            [--during-box] --fit REGION OUT.png REFUSED GOOD -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds within which each step must happen (default 60)
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --during-box   drop the good grid while the box is open, not after
# --fit          tools/fit_check.py on the settled shot after the good drop: the good grid fitted
#                into the map area, which is looked for in REGION (x0,y0,x1,y1)
# Exit status: 0 when every step happened and every check holds, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
ready=()
click_first=""
fit=""
during_box=""
files=()
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --fit) fit=$2; shift 2 ;;
    --during-box) during_box=1; shift ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else files+=("$1"); fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ ${#files[@]} -ne 2 ] || [ -z "$click_first" ] || [ -z "$fit" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y --fit REGION OUT.png REFUSED GOOD -- PROGRAM [ARG...]" >&2
  exit 2
fi
refused=$(realpath "${files[0]}") # a drop carries an absolute file URI
good=$(realpath "${files[1]}")
box_title="Could not load file"

begin_session

build_x_client xdnd_drop

start_xvfb "$size"

start_program "$@"

logged_x_error() { grep -q 'X error BadWindow' "$work/program.log"; }

wait_for "window" has_window
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}

# The refused grid: the program takes the drop and blocks in its message box.
DISPLAY=$display "$work/xdnd_drop" Quorlith "$refused" || { cat "$work/program.log" >&2; exit 1; }
wait_for "message box \"$box_title\"" window_shown "$box_title"
echo "the refused grid's box is open" >&2
# Behind the open box: a source that gets no answer and gives up.
DISPLAY=$display "$work/xdnd_drop" --give-up Quorlith "$refused"
echo "a drag source gave up while the box was open" >&2
if [ -n "$during_box" ]; then
  DISPLAY=$display "$work/xdnd_drop" Quorlith "$good" || { echo "the drop during the box was not taken" >&2; cat "$work/program.log" >&2; exit 1; }
  echo "the good grid was dropped, and taken, while the box was open" >&2
fi
# The user closes the box with Return (its OK button has the focus).
DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$box_title")" key Return
wait_for "closed message box" window_gone "$box_title"
echo "the box is closed" >&2

# The program runs on and takes a later drop, or opens the one taken during the box.
alive "after the box was closed"
if [ -z "$during_box" ]; then
  DISPLAY=$display "$work/xdnd_drop" Quorlith "$good" || { echo "the later drop was not taken" >&2; cat "$work/program.log" >&2; exit 1; }
fi
fitted() { "$here/fit_check.py" "$out" "$good" "$fit"; }
if ! settle "$out" "$after" fitted; then
  echo "screenshot $out: the good grid was not drawn fitted within ${after}s after the box closed" >&2
  fitted || true
  exit 1
fi
cat "$work/checks.txt"
wait_for "log line of the X error the vanished source caused" logged_x_error
grep 'X error' "$work/program.log" >&2
alive "at the end"
echo "screenshot $out: the program ran on and opened the good grid" >&2
