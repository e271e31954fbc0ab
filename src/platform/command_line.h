// The Windows command-line convention, as a pure function for the Windows
// process backend. On Linux arguments reach a child as they are, so nothing
// here is used by the POSIX backend. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvane::platform {

// The command line that, split by the Microsoft C runtime's rules
// (CommandLineToArgvW), gives back `program` and then each of `args`
// unchanged: the program path in double quotes, then each argument after one
// space; an argument that is empty or holds a space or a tab is enclosed in
// double quotes; a double quote inside an argument is preceded by a
// backslash, and the backslashes right before a double quote (or before the
// closing quote) are doubled. A program path holding a double quote, or any
// text holding a NUL, cannot be written this way and gives an error.
Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args);

}  // namespace halvane::platform
