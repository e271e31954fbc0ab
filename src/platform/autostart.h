// Start at login: the program registered to start when the user logs in.
//
// On Linux the registration is an XDG autostart entry: a desktop entry file
// "<name>.desktop" in the user's autostart folder ($XDG_CONFIG_HOME/autostart,
// by default ~/.config/autostart) whose Exec line starts the program by its
// full path. The user may switch an entry off by adding Hidden=true to it
// (desktop sessions offer this in their start-up settings); the query then
// answers false, and switching on writes the entry afresh without it.
//
// The functions block the calling thread on small file operations; any
// thread may call them; they keep no state between calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace halvane::platform {

struct AutostartEntry {
  // The entry's file name (without ".desktop") and its Name; one path
  // component.
  std::string name;
  // Full path of the program to start.
  std::filesystem::path executable;
  // Arguments given to the program at login, after its path.
  std::vector<std::string> args;
  // The folder holding the entry.
  std::filesystem::path folder;
};

// The user's autostart folder: "autostart" in the XDG config folder
// (user_base_dir(XdgBase::Config), xdg_dirs.h). Not created here.
Result<std::filesystem::path> user_autostart_folder();

// The full path of the running executable, as the kernel reports it.
Result<std::filesystem::path> current_executable();

// The Exec value for starting `executable` with `args`: every word quoted as
// the desktop entry format requires, then escaped as a desktop entry string.
// Fails when a word is not valid UTF-8 or holds a NUL.
Result<std::string> desktop_exec_value(const std::filesystem::path& executable,
                                       const std::vector<std::string>& args);

// Writes the entry (creating its folder when missing), replacing any entry of
// that name, a switched-off one included.
Result<void> enable_autostart(const AutostartEntry& entry);

// Removes the entry; an entry that does not exist counts as removed.
Result<void> disable_autostart(const AutostartEntry& entry);

// True when the entry exists and does not say Hidden=true.
Result<bool> query_autostart(const AutostartEntry& entry);

}  // namespace halvane::platform
