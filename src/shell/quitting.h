// Quitting: whether the user chose Quit in the tray menu.
//
// Registered once as shared application state before the application is
// built. Set once, to true, by the tray menu handler; read by the window's
// close handler. Both run on the UI thread, but the flag is guarded by its
// own lock all the same. Never held together with Engine's lock.
#pragma once

#include "base/mutex.h"

namespace halvane {

struct Quitting {
  Mutex<bool> quit_requested{false};
};

}  // namespace halvane
