#include "platform/text.h"

namespace halvane::platform {

// A POSIX path is a byte string with no promised encoding.
std::string path_to_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

}  // namespace halvane::platform
