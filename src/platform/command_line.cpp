/*
 * Joins a program path and its arguments into one Windows command line, escaping each argument so
 * that the command line splits back into the same words.
 */
#include "platform/command_line.h"

namespace halvane::platform {

namespace {

void append_argument(std::string& line, std::string_view arg) {
  bool quote = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
    } else {
      // The backslashes are already in the line, so adding n+1 more makes 2n+1 before the quote:
      // `a\"b` becomes `a\\\"b`.
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  if (quote) {
    // The closing quote must not be taken as escaped by the backslashes
    // that end the argument.
    line.append(backslashes, '\\');
    line += '"';
  }
}

}  // namespace

Result<std::string> windows_command_line(std::string_view program,
                                         const std::vector<std::string>& args) {
  if (program.find('"') != std::string_view::npos) {
    return Error::message("program path must not include quote characters");
  }
  if (program.find('\0') != std::string_view::npos) {
    return Error::message("nul byte found in provided data");
  }
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& arg : args) {
    if (arg.find('\0') != std::string::npos) {
      return Error::message("nul byte found in provided data");
    }
    line += ' ';
    append_argument(line, arg);
  }
  return line;
}

}  // namespace halvane::platform
