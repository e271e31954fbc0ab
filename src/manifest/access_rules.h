// The program's access rules: pages in the window kMainWindowLabel, local
// ones and those the engine serves (engine_address.h), may use the core
// areas' default operations and the native file-open dialog; no other
// operation, and no other page anything.
//
// Threads: build_app_context calls it on the context thread.
#pragma once

#include "framework/access.h"

namespace halvane::manifest {

// Every granted operation gets one rule for local pages and one for each
// engine port, ascending, each with patterns of its own. Panics when a
// built-in name or pattern is not accepted (never with the built-in values).
framework::AccessRules build_access_rules(const framework::PermissionCatalogue& catalogue);

}  // namespace halvane::manifest
