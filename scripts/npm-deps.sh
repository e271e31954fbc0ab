#!/usr/bin/env bash
# The JavaScript reference implementations that tests compare against
# (installed from the npm registry into tests/js/node_modules). CTest runs it
# before the tests that need them; scripts/test.sh runs it too.
set -euo pipefail
cd "$(dirname "$0")/../tests/js"
# Test runs of several build folders may start this at once: one installs.
exec 9<package.json
flock 9
if [ ! -d node_modules ] || [ package.json -nt node_modules ]; then
  npm install --no-audit --no-fund --loglevel=error
  touch node_modules
fi
