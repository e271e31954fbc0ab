// Text rules shared by every backend. Pure functions; any thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace halvane::platform {

// Bytes from outside as UTF-8 text: valid UTF-8 passes unchanged; each
// maximal invalid subsequence becomes one U+FFFD (the WHATWG decoder's
// replacement).
std::string utf8_lossy(std::string_view bytes);

// Whether `bytes` is valid UTF-8 as a whole (what utf8_lossy leaves alone).
bool is_utf8(std::string_view bytes);

// UTF-16 code units as UTF-8 text: a surrogate pair gives its character,
// each unpaired surrogate one U+FFFD. The text of a path on Windows.
std::string utf16_lossy(std::u16string_view units);

// The text of a path, to show it where only valid text may go (a page).
// On Linux a path is bytes: its lossy UTF-8, which may name another file;
// what is handed to another program or written for one keeps the bytes.
std::string path_to_text(const std::filesystem::path& path);

}  // namespace halvane::platform
