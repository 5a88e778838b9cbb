#!/usr/bin/env bash
# Installs what is missing, builds, and starts Quorlith. Arguments go to the program.
# Without a display it starts under Xvfb (virtual screen :99) and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
if [ -z "${DISPLAY:-}" ]; then
  echo "No display found: starting Quorlith under Xvfb on :99 (screenshot with: import -display :99 -window root shot.png)"
  Xvfb :99 -screen 0 1920x1080x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
  export DISPLAY=:99
  sleep 1
fi
exec_status=0
"$BUILD_DIR/src/quorlith" "$@" || exec_status=$?
exit $exec_status
