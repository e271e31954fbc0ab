// Marker files: a file directly in the data folder whose presence records
// that a one-time action was done. Only presence counts (a folder of that
// name too); the content is never read; the program never deletes one.
//
// Any thread; blocks on one small file operation.
#pragma once

#include <filesystem>

#include "platform/files.h"

namespace halvane::shell {

inline constexpr const char* kAutostartMarker = "autostart_set";
inline constexpr const char* kTrayHintMarker = "tray_hint_shown";

// Whether a lookup of the marker succeeds; any failure counts as absent.
inline bool marker_present(const std::filesystem::path& data_dir, const char* name) {
  return platform::path_exists(platform::join_path(data_dir, name));
}

// Creates or truncates the marker with the single byte "1"; best effort.
inline void write_marker(const std::filesystem::path& data_dir, const char* name) {
  (void)platform::write_file(platform::join_path(data_dir, name), "1");
}

}  // namespace halvane::shell
