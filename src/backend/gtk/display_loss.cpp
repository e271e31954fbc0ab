#include "backend/gtk/display_loss.h"

#include <gdk/gdk.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <utility>

#include "framework/backend.h"

#ifdef GDK_WINDOWING_X11
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#include <wayland-client.h>
#endif

namespace halvane::backend::gtk {
namespace {

std::atomic<DisplayLossWatch*> current_watch{nullptr};

#ifdef GDK_WINDOWING_X11
XIOErrorHandler toolkit_handler = nullptr;

// Xlib calls this when the connection fails, from inside whichever call met
// the failure, and ends the process if it returns. Xlib's handler is one for
// the whole process: installed once, after the toolkit's, which it stands in
// for; without a watch, or on a thread that is not the UI thread (where
// nothing of ours may run), the toolkit's handler ends the process as ever.
int on_x_io_error(Display* display) {
  DisplayLossWatch* watch = current_watch.load();
  if (watch && watch->on_ui_thread()) watch->lost();
  return toolkit_handler ? toolkit_handler(display) : 0;
}

void handle_x_io_errors() {
  XIOErrorHandler previous = XSetIOErrorHandler(on_x_io_error);
  if (previous != on_x_io_error) toolkit_handler = previous;
}
#endif

#ifdef GDK_WINDOWING_WAYLAND
// The toolkit's Wayland source ends the process as soon as one of its steps
// fails on a dead connection (a flush of queued requests, a read), and it
// takes those steps in every round of the loop. This source comes first in
// each round, at a higher priority: it asks the connection whether the
// compositor hung up before the toolkit's source prepares, and again after
// the poll, and once it is ready the toolkit's source is not asked at all.
struct HangUpSource {
  GSource source;
  gpointer tag;
  int fd;
  DisplayLossWatch* watch;
};

bool hung_up(int fd) {
  pollfd p{fd, 0, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

GSourceFuncs hang_up_funcs = {
    [](GSource* source, gint* timeout) -> gboolean {
      *timeout = -1;
      return hung_up(reinterpret_cast<HangUpSource*>(source)->fd);
    },
    [](GSource* source) -> gboolean {
      auto* self = reinterpret_cast<HangUpSource*>(source);
      return (g_source_query_unix_fd(source, self->tag) & (G_IO_HUP | G_IO_ERR)) != 0;
    },
    [](GSource* source, GSourceFunc, gpointer) -> gboolean {
      reinterpret_cast<HangUpSource*>(source)->watch->lost();
    },
    nullptr,
    nullptr,
    nullptr,
};

GSource* watch_hang_up(wl_display* display, DisplayLossWatch* watch) {
  GSource* source = g_source_new(&hang_up_funcs, sizeof(HangUpSource));
  auto* self = reinterpret_cast<HangUpSource*>(source);
  self->fd = wl_display_get_fd(display);
  self->watch = watch;
  self->tag =
      g_source_add_unix_fd(source, self->fd, static_cast<GIOCondition>(G_IO_HUP | G_IO_ERR));
  g_source_set_priority(source, G_PRIORITY_HIGH);
  g_source_set_name(source, "display hang-up");
  g_source_attach(source, nullptr);
  return source;
}
#endif

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<int()> exit_path)
    : exit_path_(std::move(exit_path)) {
  GdkDisplay* display = gdk_display_get_default();
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) handle_x_io_errors();
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    hang_up_ = platform::GOwned<GSource, &g_source_unref>(
        watch_hang_up(gdk_wayland_display_get_wl_display(display), this));
  }
#endif
  (void)display;
  current_watch.store(this);
}

DisplayLossWatch::~DisplayLossWatch() {
  ui_thread_.check_release("DisplayLossWatch::~DisplayLossWatch");
  DisplayLossWatch* self = this;
  current_watch.compare_exchange_strong(self, nullptr);
  if (hang_up_) g_source_destroy(hang_up_.get());
}

void DisplayLossWatch::lost() {
  // The exit path must not reach the display; should it do so all the same,
  // the loss comes back here, and the process ends there and then.
  static bool ending = false;
  const int code = std::exchange(ending, true) ? framework::kDisplayLostExitCode : exit_path_();
  std::fflush(nullptr);
  // Not exit(): the libraries' own clean-up at exit would talk to the dead
  // display.
  ::_exit(code);
}

}  // namespace halvane::backend::gtk
