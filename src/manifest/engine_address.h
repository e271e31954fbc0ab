// Where the engine serves its pages: http on 127.0.0.1, at one port of a
// fixed range. The program's one definition of it: the supervisor looks for
// and starts the engine there, and the access rules grant the pages served
// from there, so the two cannot drift apart.
//
// Threads: constants and a pure function, for any thread.
#pragma once

#include <cstdint>
#include <string>

namespace halvane::manifest {

inline constexpr uint16_t ENGINE_PORT_FIRST = 8765;
inline constexpr uint16_t ENGINE_PORT_LAST = 8774;

// "http://127.0.0.1:<port>": the origin of the engine's pages on `port`.
std::string engine_origin(uint16_t port);

}  // namespace halvane::manifest
