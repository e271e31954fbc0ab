// The text of a path with every backslash turned into a forward slash.
// Pure; any thread.
#pragma once

#include <filesystem>
#include <string>

namespace halvane::supervisor {

std::string slash_path(const std::filesystem::path& path);

}  // namespace halvane::supervisor
