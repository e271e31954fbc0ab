// The message-dialog plug-in, "dialog": the native file-open dialog for
// pages ("dialog.open"). Its message, ask, confirm and save commands
// are not carried out yet and answer an error saying so.
#pragma once

#include <memory>

#include "framework/plugin.h"

namespace halvane::framework {

std::unique_ptr<Plugin> make_dialog_plugin();

}  // namespace halvane::framework
