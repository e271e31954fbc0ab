#include "supervisor/slash_path.h"

#include <algorithm>

#include "platform/text.h"

namespace halvane::supervisor {

std::string slash_path(const std::filesystem::path& path) {
  // A backslash byte never sits inside a multi-byte UTF-8 sequence, so a
  // byte-wise swap turns exactly the backslash characters.
  std::string text = platform::path_to_text(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace halvane::supervisor
