// The native file-open dialog: what a caller asks of it and what it answers.
// The dialog itself is shown by the desktop backend's window
// (framework::Window::open_file_dialog), on the UI thread, without blocking
// the event loop.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace halvane::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "png"
};

struct OpenDialogOptions {
  std::string title;                        // empty: the system's default
  std::optional<std::string> default_path;  // folder, or file to preselect
  std::vector<FileFilter> filters;
  bool multiple = false;   // more than one file may be chosen
  bool directory = false;  // choose folders instead of files
};

// The chosen paths (one unless `multiple`); nullopt when the user cancelled.
using OpenDialogResult = Result<std::optional<std::vector<std::string>>>;
using OpenDialogDone = std::function<void(OpenDialogResult)>;

}  // namespace halvane::platform
