// The user's XDG base folders, by one rule for all of them. Reads the
// environment and, without HOME, the password database; any thread, as long
// as no other thread changes the environment meanwhile.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace halvane::platform {

enum class XdgBase {
  Data,    // $XDG_DATA_HOME, else ~/.local/share
  Config,  // $XDG_CONFIG_HOME, else ~/.config
};

// The variable's value when it holds an absolute path (a relative or empty
// one is invalid and ignored, as the XDG rules say); otherwise the user's
// home folder joined with the default. The home folder is $HOME when set and
// not empty, else the password database's entry for this user. Not created
// here.
Result<std::filesystem::path> user_base_dir(XdgBase base);

}  // namespace halvane::platform
