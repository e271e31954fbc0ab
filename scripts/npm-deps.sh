#!/usr/bin/env bash
# The JavaScript reference implementations that tests compare against
# (installed from the npm registry into tests/js/node_modules).
set -euo pipefail
cd "$(dirname "$0")/../tests/js"
if [ ! -d node_modules ] || [ package.json -nt node_modules ]; then
  npm install --no-audit --no-fund --loglevel=error
  touch node_modules
fi
