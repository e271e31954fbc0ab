#!/usr/bin/env bash
# Runs the real program from a staged installation in ./demo/:
#   demo/halvane                                   the program
#   demo/engine/halvane-engine                     the DEMO engine: the test
#                                                  stand-in of tests/fixtures,
#                                                  not the real analysis engine
#   demo/engine/_internal/halvane/templates/general.yaml   a demo site template
#   demo/ui/, demo/models/                         empty stand-ins
# The program keeps its data folder (the web view's data with it), its cache
# and its start-at-login entry under demo/state/ (not in your own
# ~/.local/share, ~/.cache or ~/.config); so do the desktop libraries
# beneath it with what they keep by the same XDG folders. Without a display
# the login's runtime folder is one under demo/state/ too; with one, the
# program's lock and socket for its single instance go into your login's
# runtime folder, which the system empties at logout.
#
# With a display the window opens and the program runs until you choose Quit
# in its tray menu. Without one it runs under Xvfb (and a private session bus
# when there is none), waits until the engine's interface shows, saves a
# screenshot to demo/screenshot.png and quits through the tray menu.
#
# Usage: scripts/run-demo.sh [debug|release]   (default: release)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
preset=${1:-release}
demo=$root/demo

# Every XDG folder of the run under demo/state/.
use_demo_folders() {
  local state=$demo/state
  export XDG_DATA_HOME=$state/data XDG_CONFIG_HOME=$state/config XDG_CACHE_HOME=$state/cache
  export XDG_STATE_HOME=$state/state
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
}

headless_run() {
  local log=$demo/halvane.log
  "$demo/halvane" >"$log" 2>&1 &
  local pid=$!
  echo "halvane started (pid $pid); waiting for the engine's interface..."
  local window="" pixel="" item=""
  for _ in $(seq 1 300); do
    window=$(xdotool search --all --onlyvisible --pid "$pid" --name '^Halvane$' 2>/dev/null | head -1 || true)
    if [ -n "$window" ]; then
      # The demo engine's page has a light background; the splash page is dark.
      pixel=$(import -window "$window" -crop 1x1+5+5 -depth 8 txt:- 2>/dev/null | grep -o '#[0-9A-Fa-f]\{6\}' | head -1 || true)
      [ "${pixel,,}" = "#f4f6f8" ] && break
    fi
    kill -0 "$pid" 2>/dev/null || { echo "halvane ended early:"; cat "$log"; exit 1; }
    sleep 0.1
  done
  if [ "${pixel,,}" != "#f4f6f8" ]; then
    echo "the engine's interface did not show within 30 s"; cat "$log"
    kill "$pid"; exit 1
  fi
  sleep 0.5  # let the page finish painting
  import -window "$window" "$demo/screenshot.png"
  echo "The engine's interface shows; screenshot of the window saved to demo/screenshot.png"
  item=$(/usr/bin/python3 "$root/tests/fixtures/sni_client.py" items | head -1)
  echo "Quitting through the tray menu ($item, item \"Quit (stops alerts)\")..."
  /usr/bin/python3 "$root/tests/fixtures/sni_client.py" click "$item" "Quit (stops alerts)"
  local code=0
  wait "$pid" || code=$?
  echo "halvane ended with exit code $code"
  exit "$code"
}

if [ "${1:-}" = "--headless-inner" ]; then
  headless_run
fi

if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" --target halvane fake_engine

rm -rf "$demo/engine" "$demo/halvane"
mkdir -p "$demo/engine/_internal/halvane/templates" "$demo/ui" "$demo/models"
cp "build/$preset/src/shell/halvane" "$demo/halvane"
cp "build/$preset/tests/fixtures/fake_engine" "$demo/engine/halvane-engine"
cp tests/fixtures/demo/general.yaml "$demo/engine/_internal/halvane/templates/general.yaml"
echo "Staged the demo installation in demo/ (the engine is the demo stand-in)."

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  use_demo_folders
  echo "Starting halvane; close the window to send it to the tray, use Quit there to end it."
  exec "$demo/halvane"
fi

echo "No display found: running the program under Xvfb instead."
# Set before the private session bus starts, so that the services it starts
# (accessibility, settings) keep their files under demo/state/ too; nothing of
# this session needs the login's own runtime folder.
use_demo_folders
export XDG_RUNTIME_DIR=$demo/state/runtime
mkdir -p -m 0700 "$XDG_RUNTIME_DIR"
inner=("$0" --headless-inner)
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  echo "No session bus found: starting a private one."
  inner=(dbus-run-session -- "${inner[@]}")
fi
exec xvfb-run -a -s "-screen 0 1280x1024x24" "${inner[@]}"
