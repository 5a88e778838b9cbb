#!/usr/bin/env bash
# Saves a project as a user would while another program holds the lock of its folder, on a private
# X server with the real zenity: the project folder tool writes a project into the folder, and
# flock(1), a second program, holds the folder's lock file. Quorlith is run in the folder, clicked
# once (to accept the About window), "Save Project As..." is clicked, the folder picked in the
# picker and "Replace folder" answered Yes (Return).
#   - No look at the screen from --within seconds after the answer on may miss the save's wait (a
#     pixel check of its window), and the window must answer a window manager's _NET_WM_PING
#     meanwhile.
#   - Its Cancel (a click at --cancel) must end the save: the folder as it was, byte for byte.
# Then the same save again, and while it waits the window is asked to close, as a window manager's
# close button does: the window must stay and say at once that it closes once the wait has ended
# (the screen changes, OUT.closing.png). The other program lets go: the save must go through (the
# folder's project.toml is the program's empty project now; its box says that the other program's
# layer set stays, and is answered) and the program must end with status 0.
#
#   tools/save_wait_check.sh [--size WxH] [--after S] [--within S] [--seen-within S] [--answer MS]
#                            [--ready SPEC]...
#                            --click-first X,Y --save-as X,Y --pick X,Y --wait SPEC... --cancel X,Y
#                            OUT.png TOOL -- PROGRAM [ARG...]
#
# --size         screen size of the X server (default 1280x900)
# --after        seconds within which each other step must happen (default 60)
# --within       seconds after the answer (or the close request) from which no look may miss the
#                wait (or the answer to the close) (default 1)
# --seen-within  seconds within which the look that sees it must start (default 10): one look takes
#                up to a few seconds on a busy machine, and the save used to keep a close
#                unanswered for 30
# --answer       milliseconds within which each ping must be answered (default 1000)
# --ready        a tools/pixel_check.py check that must hold before the first click (repeatable)
# --click-first  click the primary button at X,Y once the ready checks hold
# --save-as      the "Save Project As..." button
# --pick         the working folder's entry in the side bar of zenity's folder picker
# --wait         a tools/pixel_check.py check that holds while the save's wait is shown (repeatable)
# --cancel       the wait's Cancel button
# OUT.png        the settled screen while the save waits; OUT.closing.png after the close request
# TOOL           quorlith_project_folder_tool, which writes the project folder as the program saves one
# Exit status: 0 when every step happened as said, 1 otherwise; 77 (skipped) when a program the
# check needs is not installed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=screen_lib.sh
source "$here/screen_lib.sh"
size=1280x900
after=60
within=1
seen_within=10
answer=1000
ready=()
click_first=""
save_as=""
pick=""
wait_specs=()
cancel=""
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --after) after=$2; shift 2 ;;
    --within) within=$2; shift 2 ;;
    --seen-within) seen_within=$2; shift 2 ;;
    --answer) answer=$2; shift 2 ;;
    --ready) ready+=("$2"); shift 2 ;;
    --click-first) click_first=$2; shift 2 ;;
    --save-as) save_as=$2; shift 2 ;;
    --pick) pick=$2; shift 2 ;;
    --wait) wait_specs+=("$2"); shift 2 ;;
    --cancel) cancel=$2; shift 2 ;;
    --) shift; break ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) if [ -z "${out:-}" ]; then out=$1; else tool=$1; fi; shift ;;
  esac
done
if [ -z "${out:-}" ] || [ -z "${tool:-}" ] || [ -z "$click_first" ] || [ -z "$save_as" ] || [ -z "$pick" ] ||
  [ ${#wait_specs[@]} -eq 0 ] || [ -z "$cancel" ] || [ $# -eq 0 ]; then
  echo "usage: $0 [--size WxH] [--after S] [--within S] [--seen-within S] [--answer MS] [--ready SPEC]... --click-first X,Y --save-as X,Y --pick X,Y --wait SPEC... --cancel X,Y OUT.png TOOL -- PROGRAM [ARG...]" >&2
  exit 2
fi
for program in Xvfb zenity xdotool import compare convert cc flock; do
  command -v "$program" >/dev/null || { echo "SKIPPED: $program is not installed" >&2; exit 77; }
done
out=$(realpath -m "$out")
picker_title="Pick a folder to save the project into"
question="Replace folder"

begin_session
holder_pid=""
end_check() {
  # The holder ends once its fifo has a writer; whatever is left of it goes with the check.
  if [ -n "$holder_pid" ] && kill -0 "$holder_pid" 2>/dev/null; then
    kill "$holder_pid" 2>/dev/null || true
    wait "$holder_pid" 2>/dev/null || true
  fi
  end_session
}
trap end_check EXIT
build_x_client wm_ping
build_x_client wm_close

project="$work/project"
"$tool" "$project" points Wrecks 3 save >"$work/tool.log" 2>&1 || { cat "$work/tool.log" >&2; exit 1; }
# What the folder holds, entries and bytes, the program's log aside.
folder_state() {
  (cd "$project" && find . ! -name quorlith_software.log -printf '%y %p\n' | sort &&
    find . -type f ! -name quorlith_software.log -print0 | sort -z | xargs -0 sha256sum) | sha256sum
}
# The other program: a shell whose descriptor flock(1) locks holds the lock file until it reads a
# line from its fifo.
mkfifo "$work/release"
hold() {
  (
    exec 9>"$project/.quorlith.lock"
    flock -x 9
    read -r _ <"$work/release"
  ) &
  holder_pid=$!
  local deadline=$((SECONDS + after))
  until ! flock -n -s "$project/.quorlith.lock" true; do
    [ $SECONDS -lt $deadline ] || { echo "the other program took no lock" >&2; exit 1; }
    sleep 0.1
  done
}
let_go() {
  echo >"$work/release"
  wait "$holder_pid" || { echo "the other program failed" >&2; exit 1; }
  holder_pid=""
}

start_xvfb "$size"
cd "$project"
start_program "$@"

move() { local c; IFS=, read -r -a c <<<"$1"; DISPLAY=$display xdotool mousemove "${c[0]}" "${c[1]}"; }
click_at() { move "$1"; DISPLAY=$display xdotool click 1; }
now_ms() { date +%s%3N; }
pings_answered() {
  local pinged=0
  DISPLAY=$display "$work/wm_ping" Quorlith "$1" 500 "$answer" >"$work/pings.txt" 2>&1 || pinged=$?
  cat "$work/pings.txt" >&2
  [ "$pinged" -eq 0 ] || { echo "the window did not answer every ping within ${answer} ms $2" >&2; exit 1; }
}
wait_shown() { "$here/pixel_check.py" "$1" "${wait_specs[@]}" >"$work/wait_check.txt" 2>&1; }
waits() { grep -c 'Waiting for the save, load or export to finish with the folder' "$work/program.log" || true; }

# Looks at the screen (shots into $1) until `$3...` holds for a shot, for at most --seen-within
# seconds; false when it never did. Each look is counted from its start, in milliseconds after $2:
# `seen` the look that saw it, `missed` the one before (-1 for none). A look takes a few hundred
# milliseconds, on a busy machine a few seconds, so what it looks for came between the two.
look_until() {
  local target=$1 since=$2
  shift 2
  missed=-1
  while :; do
    seen=$(($(now_ms) - since))
    shot "$target" && "$@" "$target" && return 0
    missed=$seen
    alive "while looking at the screen"
    [ "$seen" -lt $((seen_within * 1000)) ] || return 1
  done
}
answered_close() { ! alike "$1" "$work/waiting_again.png"; }
# The looks of look_until, said.
looks() { [ "$missed" -lt 0 ] && echo "the first look" || echo "the look before, at ${missed} ms, missed it"; }

# Save Project As into the held folder, "Replace folder" answered Yes; no look from --within seconds
# after the answer on may miss the wait. $1: the screenshot of the wait.
save_into_held_folder() {
  local waited_before answered
  waited_before=$(waits)
  click_at "$save_as"
  wait_for "folder picker \"$picker_title\"" window_shown "$picker_title"
  settle "$work/picker.png" "$after" || { echo "the screen did not settle with the picker open" >&2; exit 1; }
  click_at "$pick"
  settle "$work/picked.png" "$after" || { echo "the screen did not settle after the folder was picked" >&2; exit 1; }
  DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$picker_title")" key alt+o
  wait_for "folder picker closed" window_gone "$picker_title"
  wait_for "question \"$question\"" window_shown "$question"
  DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$question")" key Return
  answered=$(now_ms)
  look_until "$1" "$answered" wait_shown ||
    { echo "the save's wait did not show within ${seen_within} s:" >&2; cat "$work/wait_check.txt" >&2; exit 1; }
  [ "$(waits)" -gt "$waited_before" ] || { echo "the save shows a wait but does not wait" >&2; exit 1; }
  window_gone "$question" || { echo "the question \"$question\" is still open" >&2; exit 1; }
  echo "the save's wait showed ${seen} ms after the answer ($(looks))" >&2
  [ "$missed" -lt $((within * 1000)) ] ||
    { echo "the save's wait was still not shown ${missed} ms after the answer" >&2; exit 1; }
}

wait_for "window" has_window
click_when_ready "$click_first" "$after" ${ready[@]+"${ready[@]}"}

hold
before=$(folder_state)

# The wait, then its Cancel: the folder as it was.
save_into_held_folder "$work/waiting.png"
pings_answered 3 "while the save waited"
settle "$out" "$after" "$here/pixel_check.py" "$out" "${wait_specs[@]}" ||
  { echo "the screen did not settle with the save's wait" >&2; exit 1; }
echo "screenshot $out: the save waits" >&2
click_at "$cancel"
cancelled() { grep -q 'was cancelled' "$work/program.log"; }
wait_for "the save cancelled" cancelled
settle "$work/cancelled.png" "$after" || { echo "the screen did not settle after Cancel" >&2; exit 1; }
wait_shown "$work/cancelled.png" && { echo "the save's wait is still shown after Cancel" >&2; exit 1; }
window_shown "Failed to save project" && { echo "a cancelled save said it failed" >&2; exit 1; }
[ "$(folder_state)" = "$before" ] || { echo "the folder changed though the save was cancelled" >&2; exit 1; }
alive "after Cancel"
echo "Cancel ended the save with the folder as it was" >&2

# The same save, a close asked for while it waits: the window stays and says so at once.
save_into_held_folder "$work/waiting_again.png"
settle "$work/waiting_again.png" "$after" || { echo "the screen did not settle with the save's wait" >&2; exit 1; }
DISPLAY=$display "$work/wm_close" Quorlith
asked=$(now_ms)
look_until "${out%.png}.closing.png" "$asked" answered_close ||
  { echo "nothing on the screen answered the close within ${seen_within} s" >&2; exit 1; }
echo "the screen answered the close ${seen} ms after it was asked ($(looks))" >&2
[ "$missed" -lt $((within * 1000)) ] ||
  { echo "the screen still did not answer the close ${missed} ms after it was asked" >&2; exit 1; }
settle "${out%.png}.closing.png" "$after" "$here/pixel_check.py" "${out%.png}.closing.png" "${wait_specs[@]}" ||
  { echo "the screen did not settle with the wait after the close request" >&2; exit 1; }
alive "after the close request"
has_window || { echo "the window went while the save waited" >&2; exit 1; }
echo "screenshot ${out%.png}.closing.png: the close is answered in the wait" >&2

# The other program lets go: the save goes through, and says that the other program's layer set
# stays (the folder's project was not this one's); once that is read, the window closes.
let_go
saved_box="Project saved with changes"
wait_for "box \"$saved_box\"" window_shown "$saved_box"
DISPLAY=$display xdotool windowfocus --sync "$(window_titled "$saved_box")" key Return
deadline=$((SECONDS + after))
while kill -0 "$prog_pid" 2>/dev/null; do
  [ $SECONDS -lt $deadline ] || { echo "the program still runs ${after}s after the other program let go" >&2; cat "$work/program.log" >&2; exit 1; }
  sleep 0.2
done
status=0
wait "$prog_pid" || status=$?
prog_pid=""
[ "$status" -eq 0 ] || { echo "the program ended with status $status:" >&2; cat "$work/program.log" >&2; exit 1; }
grep -q 'Wrecks' project.toml && { echo "the save did not go through: project.toml still names Wrecks" >&2; exit 1; }
grep -q '^annotations = \[\]' project.toml || { echo "the save did not go through:" >&2; cat project.toml >&2; exit 1; }
echo "the save went through once the other program let go, and the window closed" >&2
