// The supervisor thread's body: makes sure one engine answers on a port of
// 8765-8774, shows it in the window "main", watches the engine we started,
// and reports each failure in the page. Runs on its own detached thread;
// everything it asks of the window is posted to the UI thread without
// waiting, by the window's label. The only lock it takes is Engine's. On the
// UI thread, which it would block, it panics with "supervise_engine called
// on the UI thread".
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "supervisor/context.h"
#include "supervisor/supervisor_clock.h"

namespace halvane::supervisor {

// Returns when the supervisor is done: quietly from the watch, quietly once
// it finds Engine closed by the exit handler (then it starts no engine and
// writes no report), or after one report. Panics (ending its thread alone)
// when Engine's lock is poisoned.
// Never ends the process, never stops an engine, never shows the window.
void supervise_engine(SupervisorContext context);

// The same with the clocks and pauses given, and the service manager's tool
// that the service check asks, for tests and benchmarks.
void supervise_engine(SupervisorContext context, SupervisorClock& clock,
                      const std::filesystem::path& systemctl);

// "http://127.0.0.1:<port>/?start=<start_ms>"
std::string engine_address(uint16_t port, uint64_t start_ms);

}  // namespace halvane::supervisor
