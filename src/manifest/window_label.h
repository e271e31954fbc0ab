// The label of the program's one window: the configuration creates the
// window under it, the access rules grant the pages shown in it, and the
// shell and the supervisor reach the window by it.
#pragma once

#include <string_view>

namespace halvane::manifest {

inline constexpr std::string_view kMainWindowLabel = "main";

}  // namespace halvane::manifest
