#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorlith. Arguments go to the program.
# Without a display it starts under Xvfb (on a free display number) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ]; then
  # Xvfb picks a free display number and writes it to the given descriptor.
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$display_file"' EXIT
  for _ in $(seq 50); do
    [ -s "$display_file" ] && break
    sleep 0.1
  done
  if [ ! -s "$display_file" ]; then
    echo "No display found and Xvfb did not start" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n1 "$display_file")"
  echo "No display found: starting Quorlith under Xvfb on $DISPLAY (screenshot with: import -display $DISPLAY -window root shot.png)"
fi
exec_status=0
"$BUILD_DIR/src/quorlith" "$@" || exec_status=$?
exit $exec_status
