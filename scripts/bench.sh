#!/usr/bin/env bash
# Builds the release preset and runs every benchmark; each prints its figures
# beside its goal. The end-to-end measures need an X server and a session
# bus: without a display they run under Xvfb and a private bus. Benchmarks
# that use the fixed engine ports run in a network namespace of their own
# (root needed).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
build=build/release

run_all() {
  "$build/bench/foundation/foundation_bench"
  "$build/bench/manifest/manifest_bench"
  bench/supervisor/run.sh "$build"
  cmake --build "$build" --target bench_framework_first_paint
  cmake --build "$build" --target bench_shell
}

if [ "${1:-}" = "--inner" ]; then run_all; exit; fi
if [ -z "${DISPLAY:-}" ]; then
  exec dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$0" --inner
fi
run_all
