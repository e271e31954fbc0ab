#!/usr/bin/env bash
# Runs the supervisor's benchmarks in a network namespace of their own (root
# needed), so that the ten engine ports are closed and nothing else on the
# machine answers there. Usage: bench/supervisor/run.sh [build-dir] [benchmark flags]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
shift || true
exec "$root/tests/support/in-netns.sh" "$build/bench/supervisor/supervisor_bench" "$@"
