// The last lines of the engine's log, for failure reports. Never fails: any
// failure gives the empty text. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace halvane::supervisor {

inline constexpr std::size_t LOG_TAIL_LINES = 15;

// The last LOG_TAIL_LINES lines of `<data_dir>/engine.log`, joined by "\n".
std::string read_log_tail(const std::filesystem::path& data_dir);

}  // namespace halvane::supervisor
