// One health probe of 127.0.0.1 at a port. Blocks the calling thread, so
// never on the UI thread (checked: check_off_ui_loop); keeps no state
// between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace halvane::supervisor {

enum class HealthProbe { NoAnswer, Healthy, Foreign };

inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT{500};
inline constexpr std::chrono::milliseconds PROBE_IO_TIMEOUT{3000};
inline constexpr std::size_t PROBE_REPLY_LIMIT = 65536;

// Written on every connection, whatever the port: the Host line names none.
inline constexpr std::string_view HEALTH_REQUEST =
    "GET /api/health HTTP/1.0\r\n"
    "Host: 127.0.0.1\r\n"
    "Connection: close\r\n"
    "\r\n";
static_assert(HEALTH_REQUEST.size() == 64);

// What a reply must hold, byte for byte, to be the engine's: it begins with
// the status-line prefix and holds the three member patterns anywhere.
inline constexpr std::string_view HEALTH_STATUS_PREFIX = "HTTP/1.";
inline constexpr std::string_view HEALTH_OK_MEMBER = "\"ok\":true";
inline constexpr std::string_view HEALTH_VERSION_MEMBER = "\"version\":";
inline constexpr std::string_view HEALTH_SITE_MEMBER = "\"site\":";

// NoAnswer: no connection within PROBE_CONNECT_TIMEOUT (the port is free).
// Healthy: the reply (its first PROBE_REPLY_LIMIT bytes) is the engine's.
// Foreign: connected, but the request could not be written or the reply,
// an empty one included, is not the engine's. Never fails otherwise.
HealthProbe probe_engine(uint16_t port);

}  // namespace halvane::supervisor
