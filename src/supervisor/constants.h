// The supervisor's fixed numbers: its port range (the application's, which
// the access rules name too), its pauses, the exit codes by which the
// engine talks to it, and the names of the engine's files in the data
// folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "manifest/engine_address.h"

namespace halvane::supervisor {

using manifest::ENGINE_PORT_FIRST;
using manifest::ENGINE_PORT_LAST;

// Pause after each poll of the health wait that found no healthy engine.
inline constexpr std::chrono::nanoseconds HEALTH_POLL_INTERVAL = std::chrono::milliseconds(300);
// A poll that begins when more than this many whole seconds have passed
// since the wait began ends the wait.
inline constexpr int64_t HEALTH_WAIT_LIMIT_SECONDS = 179;
// Pause at the start of every cycle of the watch.
inline constexpr std::chrono::nanoseconds MONITOR_INTERVAL = std::chrono::seconds(1);

// Exit codes are compared whole. On Linux a process's exit code has only 8
// bits (a code such as 260 arrives as 4, and no code has its top bit set);
// a death by signal has no code and counts as any other code.

// The engine asks to be started again on the same port.
inline constexpr int32_t EXIT_RESTART = 75;
// The engine gives up its role to another engine.
inline constexpr int32_t EXIT_HANDED_OVER = 4;

// The port last given to the engine, in decimal.
inline constexpr std::string_view kEnginePortFile = "engine_port";
// The engine's standard output and standard error.
inline constexpr std::string_view kEngineLogFile = "engine.log";

}  // namespace halvane::supervisor
