#include "supervisor/slash_path.h"

#include <algorithm>

#include "platform/text.h"

namespace halvane::supervisor {

std::string slash_path(const std::filesystem::path& path) {
  if constexpr (std::filesystem::path::preferred_separator == '\\') {
    return windows_slash_text(platform::path_to_text(path));
  }
  // A Linux path is bytes: the engine opens exactly these, so a name that is
  // not UTF-8 must not be turned into text here.
  return path.native();
}

std::string windows_slash_text(std::string_view text) {
  // A backslash byte never sits inside a multi-byte UTF-8 sequence, so a
  // byte-wise swap turns exactly the backslash characters.
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace halvane::supervisor
