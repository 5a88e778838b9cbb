#!/usr/bin/env bash
# Loads a project as a user would, on a private X server with the real zenity, the pointer resting
# on the status bar while the folder picker closes: runs Quorlith in a project folder with one
# large annotation layer (so that the load shows its progress while the layer is imported), clicks
# once (to accept the About window), clicks "Load Project", picks the working folder in the picker
# and, with the pointer moved onto the status bar, ends the picker with its OK key. The status bar's
# tooltip under the pointer then comes in the frame in which the load's progress first shows; the
# program must run on through the load and draw the loaded project.
#
#   tools/load_progress_check.sh [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y
#                                --load X,Y --pick X,Y --rest X,Y OUT.png TOOL -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds within which each step must happen (default 60)
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --load         the "Load Project" button
# --pick         the working folder's entry in the side bar of zenity's folder picker
# --rest         where the pointer rests as the picker closes (an item of the status bar with a tooltip)
# OUT.png        the settled screen after the load
# TOOL           quorlith_project_folder_tool, which writes the project folder as the program saves one
# Exit status: 0 when every step happened as said, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
ready=()
click_first=""
load=""
pick=""
rest=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --load) load=$2; shift 2 ;;
    --pick) pick=$2; shift 2 ;;
    --rest) rest=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else tool=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${tool:-}" ] || [ -z "$click_first" ] || [ -z "$load" ] || [ -z "$pick" ] ||
  [ -z "$rest" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--ready SPEC]... --click-first X,Y --load X,Y --pick X,Y --rest X,Y OUT.png TOOL -- PROGRAM [ARG...]" >&2
  exit 2
fi
out=$(realpath -m "$out")
picker_title="Pick a folder to load the project from"

begin_session

# A layer large enough that its import outlasts many frames.
project="$work/project"
"$tool" "$project" points Wrecks 400000 save >"$work/tool.log" 2>&1 || { cat "$work/tool.log" >&2; exit 1; }

start_xvfb "$size"

# The picker offers the working folder in its side bar.
cd "$project"
start_program "$@"

imported() { grep -q 'Finished import' "$work/program.log"; }
move() { local c; IFS=, read -r -a c <<<"$1"; DISPLAY=$display xdotool mousemove "${c[0]}" "${c[1]}"; }

wait_for "window" has_window
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}

# Load Project: with nothing to save, the folder picker comes at once.
move "$load"
DISPLAY=$display xdotool click 1
wait_for "folder picker \"$picker_title\"" window_shown "$picker_title"
settle "$work/picker.png" "$after" || { echo "the screen did not settle with the picker open" >&2; exit 1; }
move "$pick"
DISPLAY=$display xdotool click 1
settle "$work/picked.png" "$after" || { echo "the screen did not settle after the folder was picked" >&2; exit 1; }
# The pointer comes to rest on the status bar, then OK ends the picker.
move "$rest"
DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$picker_title")" key alt+o
wait_for "folder picker closed" window_gone "$picker_title"
echo "the picker is closed with the pointer at $rest" >&2

wait_for "imported layer" imported
settle "$out" "$after" || { echo "the screen did not settle after the load" >&2; exit 1; }
alive "after the load"
if grep -q 'Assertion' "$work/program.log"; then cat "$work/program.log" >&2; exit 1; fi
echo "screenshot $out: the program ran on through the load" >&2
