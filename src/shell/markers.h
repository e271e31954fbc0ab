// Marker files: a file directly in the data folder whose presence records
// that a one-time action was done. Only presence counts (a folder or a link
// of that name too); the content is never read; the program never deletes
// one. Both are reached through the data folder held open, never by path.
//
// Any thread; blocks on one small file operation.
#pragma once

#include "platform/folder.h"

namespace halvane::shell {

inline constexpr const char* kAutostartMarker = "autostart_set";
inline constexpr const char* kTrayHintMarker = "tray_hint_shown";

// Whether the marker's entry is there; any failure to look counts as absent.
inline bool marker_present(const platform::Folder& data_folder, const char* name) {
  return data_folder.contains(name);
}

// Creates or empties the marker and writes the single byte "1"; best effort.
inline void write_marker(const platform::Folder& data_folder, const char* name) {
  (void)data_folder.write_file(name, "1");
}

}  // namespace halvane::shell
