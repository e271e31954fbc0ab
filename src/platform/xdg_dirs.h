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
  Cache,   // $XDG_CACHE_HOME, else ~/.cache
};

// The variable's value when it holds an absolute path (a relative or empty
// one is invalid and ignored, as the XDG rules say); otherwise the user's
// home folder joined with the default. The home folder is $HOME when it is
// an absolute path (a relative one is ignored likewise), else
// account_home_dir(). Not created here.
Result<std::filesystem::path> user_base_dir(XdgBase base);

// This user's home folder as the password database gives it, whatever the
// environment says; an error when it has none or a relative one.
Result<std::filesystem::path> account_home_dir();

}  // namespace halvane::platform
