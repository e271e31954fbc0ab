// One health probe of 127.0.0.1 at a port. Blocks the calling thread (the
// supervisor's); keeps no state between calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace halvane::supervisor {

enum class HealthProbe { NoAnswer, Healthy, Foreign };

inline constexpr std::chrono::milliseconds PROBE_CONNECT_TIMEOUT{500};
inline constexpr std::chrono::milliseconds PROBE_IO_TIMEOUT{3000};
inline constexpr std::size_t PROBE_REPLY_LIMIT = 65536;

HealthProbe probe_engine(uint16_t port);

}  // namespace halvane::supervisor
