# Shared by the real-window checks; sourced, not run. A check calls begin_session, then
# start_xvfb and start_program; the scratch folder $work, the X server and the program end with the
# script.

begin_session() {
  work=$(mktemp -d)
  xvfb_pid=""
  wm_pid=""
  prog_pid=""
  shot_window=""
  trap end_session EXIT
}

end_session() {
  local pid
  for pid in "$prog_pid" "$wm_pid" "$xvfb_pid"; do
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
      kill "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}

# Builds the X client tools/$1.c (xdnd_drop, wm_close) into $work/$1.
build_x_client() { cc -O1 -o "$work/$1" "$here/$1.c" -lX11; }

# Starts an X server with a screen of $1 (WxH) and sets $display. -displayfd lets it take the first
# free display number and report it once it accepts clients; -br gives a black root, so an undrawn
# screen is uniform. -noreset: a server that resets when its last client leaves drops the clients
# still in their handshake, so a check's poll for the window could end the program's connection.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "${1}x24" -br -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 600); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start:" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
  done
  display=":$(head -n1 "$work/display")"
  [ "$display" != ":" ] || { echo "Xvfb reported no display" >&2; exit 1; }
}

# Starts openbox on $display, with its own settings as Debian installs them, and returns once it
# manages the screen: once its check window names itself (_NET_SUPPORTING_WM_CHECK), which it sets
# after it has taken the screen's window manager selection.
start_window_manager() {
  DISPLAY=$display openbox --sm-disable >"$work/openbox.log" 2>&1 &
  wm_pid=$!
  local deadline=$((SECONDS + 60)) check
  while :; do
    check=$(DISPLAY=$display xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*' || true)
    if [ -n "$check" ] &&
      [ "$(DISPLAY=$display xprop -id "$check" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o '0x[0-9a-f]*' || true)" = "$check" ]; then
      return 0
    fi
    kill -0 "$wm_pid" 2>/dev/null || { echo "openbox did not start:" >&2; cat "$work/openbox.log" >&2; exit 1; }
    [ $SECONDS -lt $deadline ] || { echo "openbox did not manage the screen within 60 s" >&2; exit 1; }
    sleep 0.1
  done
}

# Starts the program ("$@"; `env NAME=VALUE ...` for more environment) on $display, its output in
# $work/program.log.
start_program() {
  DISPLAY=$display "$@" >"$work/program.log" 2>&1 &
  prog_pid=$!
}

# Exits when the program has ended; $1 says when.
alive() { kill -0 "$prog_pid" 2>/dev/null || { echo "program ended $1:" >&2; cat "$work/program.log" >&2; exit 1; }; }

# Polls `$@` every 0.2 s until it succeeds, within $after seconds (the check's --after); $1 names
# what is waited for. Exits when it did not happen in time or the program ended meanwhile.
wait_for() {
  local what=$1 deadline=$((SECONDS + after))
  shift
  until "$@"; do
    alive "while waiting for $what"
    [ $SECONDS -lt $deadline ] || { echo "no $what within ${after}s" >&2; cat "$work/program.log" >&2; exit 1; }
    sleep 0.2
  done
}

# Whether the program's window, named Quorlith, exists.
has_window() { DISPLAY=$display xwininfo -name Quorlith >/dev/null 2>&1; }

# The id of a visible window titled exactly $1 (a message box, a picker); empty when none is.
window_titled() {
  local pattern
  pattern=$(sed 's/[][\\.*^$?+(){}|]/\\&/g' <<<"$1")
  DISPLAY=$display xdotool search --onlyvisible --name "^${pattern}\$" 2>/dev/null | head -n1 || true
}
window_shown() { [ -n "$(window_titled "$1")" ]; }
window_gone() { [ -z "$(window_titled "$1")" ]; }

# A screenshot into $1: of the whole screen, or of the window $shot_window when it is set (under a
# window manager, which places the program's window where it likes).
shot() { import -display "$display" -window "${shot_window:-root}" "$1" 2>>"$work/import.log"; }

# Whether two images are alike pixel for pixel.
alike() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" = "0" ]; }

# Shoots into $1 until the shot equals the one before and the check command given after $2 holds
# (none: settling is enough), within $2 seconds; returns 1 when that did not happen in time. A
# check that exits with neither 0 nor 1 ends the script. The check's output is in $work/checks.txt.
settle() {
  local target=$1 seconds=$2
  shift 2
  local deadline=$((SECONDS + seconds)) previous="$work/previous.png"
  rm -f "$previous"
  while :; do
    alive "while settling"
    shot "$target" || { cat "$work/import.log" >&2; exit 1; }
    if [ -f "$previous" ] && alike "$target" "$previous"; then
      local status=0
      [ $# -eq 0 ] || "$@" >"$work/checks.txt" 2>&1 || status=$?
      [ $status -eq 0 ] && return 0
      [ $status -eq 1 ] || { cat "$work/checks.txt"; exit 1; }
    fi
    [ $SECONDS -lt $deadline ] || return 1
    cp "$target" "$previous"
    sleep 0.5
  done
}

# After an input: shoots into $2 until the shot differs from $1 (the program has drawn what the input
# brought), within $3 seconds; returns 1 when nothing changed in time. The caller's input must change
# something on the screen, such as the coordinate readout that follows the pointer over a map.
drawn_after() {
  local before=$1 target=$2 seconds=$3
  local deadline=$((SECONDS + seconds))
  while :; do
    alive "after the input"
    shot "$target" || { cat "$work/import.log" >&2; exit 1; }
    alike "$target" "$before" || return 0
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

# Compares the region x0,y0,x1,y1 ($3) of two images; prints how many of its pixels differ and
# returns 0 when none does.
region_alike() {
  local x0 y0 x1 y1
  IFS=, read -r x0 y0 x1 y1 <<<"$3"
  local crop="$((x1 - x0))x$((y1 - y0))+$x0+$y0"
  convert "$1" -crop "$crop" +repage "$work/region_a.png"
  convert "$2" -crop "$crop" +repage "$work/region_b.png"
  local differing
  differing=$(compare -metric AE "$work/region_a.png" "$work/region_b.png" null: 2>&1 || true)
  echo "$differing"
  [ "$differing" = "0" ]
}

# Waits, within $2 seconds, until the screen has settled with the pixel checks given after $3 holding
# (none: settling is enough), then clicks the primary button at $1 (X,Y; in $shot_window when it is
# set) and waits for the screen to settle again. Exits when either did not happen in time.
click_when_ready() {
  local at=$1 seconds=$2
  shift 2
  local checks=()
  [ $# -eq 0 ] || checks=("$here/pixel_check.py" "$work/ready.png" "$@")
  settle "$work/ready.png" "$seconds" ${checks[@]+"${checks[@]}"} ||
    { echo "not ready for the click at $at:" >&2; cat "$work/checks.txt" 2>/dev/null; exit 1; }
  local c
  IFS=, read -r -a c <<<"$at"
  DISPLAY=$display xdotool mousemove ${shot_window:+--window "$shot_window"} "${c[0]}" "${c[1]}" click 1
  settle "$work/start.png" "$seconds" || { echo "the screen did not settle after the click at $at" >&2; exit 1; }
}
