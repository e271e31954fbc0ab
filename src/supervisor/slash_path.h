// Path text as the engine reads it on its command line and in site.yaml:
// forward slashes. Pure; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvane::supervisor {

// The path with the system's own separator turned into '/'. Where '/' is
// the separator already (Linux) the path's bytes go on unchanged, whether or
// not they are UTF-8: a backslash there is an ordinary character of a file
// name. On Windows it is the path's text.
std::string slash_path(const std::filesystem::path& path);

// The Windows rule: every backslash (the Windows separator) turned into '/'.
std::string windows_slash_text(std::string_view text);

}  // namespace halvane::supervisor
