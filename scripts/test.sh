#!/usr/bin/env bash
# Sets up, builds and runs every test. Usage: scripts/test.sh [debug|asan|release]
# Installs missing Debian packages when run as root (a normal user runs it
# once root has installed them), then runs CTest inside a private X server and
# D-Bus session bus. End-to-end tests that need isolation start their own on
# top.
set -euo pipefail
preset=${1:-debug}
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ]; then bash scripts/install-deps.sh; fi
bash scripts/npm-deps.sh

# HALVANE_WERROR=ON (as CI sets it) makes every compiler warning an error.
cmake --preset "$preset" -DHALVANE_WERROR="${HALVANE_WERROR:-OFF}"
cmake --build --preset "$preset" -j "$(nproc)"
# The build switch is ours, not the program's: the engine's environment in
# the tests must hold only what the program gives it.
unset HALVANE_WERROR

# The desktop libraries are built without frame pointers: only the slow
# unwinder follows an allocation through GLib back to the code of ours that
# asked for it.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:fast_unwind_on_malloc=0}
# GLib's slice allocator keeps freed and leaked blocks alike in its own
# magazines, where LeakSanitizer counts them as reachable; plain malloc lets
# it see a GObject we forget to unref.
export G_SLICE=always-malloc
# Leak checking covers our code, also what it allocates through GLib; what
# the desktop libraries keep until exit is suppressed function by function,
# see tests/support/lsan-desktop-libs.supp.
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan-desktop-libs.supp:print_suppressions=0}
# The web engine calls the C++ library's shared-pointer code through the copy
# the instrumented programs export; see tests/support/ubsan-desktop-libs.supp.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-suppressions=$PWD/tests/support/ubsan-desktop-libs.supp:print_stacktrace=1:halt_on_error=1}
# The suite runs as the first process of a PID namespace of its own, so every
# process a test leaves behind is caught there; see scripts/no-leftovers.sh.
# A normal user makes it in a user namespace of its own, in which it keeps its
# own user and group ids.
userns=()
if [ "$(id -u)" != 0 ]; then userns=(--user --map-current-user); fi
exec unshare "${userns[@]}" --pid --fork --mount-proc -- bash scripts/no-leftovers.sh \
  dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
  ctest --preset "$preset" --timeout 600
