// The end of the display connection (the session is over: the X server
// ended, or the Wayland compositor closed the connection) ends the process
// through the program's exit path, where the toolkit would end it at once.
//
// Ownership and threads: the backend owns the watch and makes and releases it
// on the UI thread, after the toolkit has opened its display. The display is
// the process's one default display; a later watch takes over from an
// earlier one.
#pragma once

#include <functional>

#include "base/ui_thread.h"
#include "platform/glib/gobject_ref.h"

namespace halvane::backend::gtk {

class DisplayLossWatch {
 public:
  // `exit_path` runs on the UI thread, once, from inside the toolkit's call
  // that met the loss; it must not touch the toolkit. It returns the exit
  // code, and the process ends with it right after: nothing returns to the
  // toolkit, whose display is dead.
  explicit DisplayLossWatch(std::function<int()> exit_path);
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

  // Runs the exit path and ends the process. A second loss met on the way
  // ends the process at once with the toolkit's code.
  [[noreturn]] void lost();
  bool on_ui_thread() const { return ui_thread_.is_current(); }

 private:
  UiThread ui_thread_;
  std::function<int()> exit_path_;
  // Wayland: the watch on the connection's hang-up, above the toolkit's own
  // source; empty on X11.
  platform::GOwned<GSource, &g_source_unref> hang_up_;
};

}  // namespace halvane::backend::gtk
