// The last lines of the engine's log, for failure reports. Never fails: any
// failure gives the empty text. Any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/folder.h"

namespace halvane::supervisor {

inline constexpr std::size_t LOG_TAIL_LINES = 15;

// The last LOG_TAIL_LINES lines of engine.log, reached through the data
// folder held open, as lossy UTF-8.
// A line ends at each LF, which it loses together with one CR directly
// before it; text after the last LF is a last line as it stands (a CR at its
// end included); empty lines count. The kept lines are separated by single
// LFs, with none before the first or after the last; no lines give "".
// Only the end of the file that holds those lines is read, however long the
// file is; a file that cannot be opened or read gives "", never part of a tail.
std::string read_log_tail(const platform::Folder& data_folder);

}  // namespace halvane::supervisor
