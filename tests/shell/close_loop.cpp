// Closes an X window and opens it again from the tray, round after round, as
// fast as a hand could: each close is followed by a _NET_WM_PING, which the
// toolkit answers once it has handled every earlier event of the window, the
// close among them; by then the window has left the screen, or the close was
// lost. A lost close is counted and sent again. Each open waits until the
// window is back on screen.
//
// Usage: close_loop WINDOW-ID ROUNDS TRAY-NAME MENU-PATH OPEN-ITEM-ID
// (DISPLAY and DBUS_SESSION_BUS_ADDRESS from the environment). Prints a line
// for every lost close and last "lost N of ROUNDS"; exits 0 when all rounds
// ran, 1 when the window could not be closed or opened at all.
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

struct CloseDisplay {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
struct Unref {
  void operator()(GDBusConnection* c) const { g_object_unref(c); }
  void operator()(GVariant* v) const { g_variant_unref(v); }
  void operator()(GError* e) const { g_error_free(e); }
};

void send_protocol(Display* display, Window window, const char* protocol, long serial) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
  event.xclient.data.l[1] = CurrentTime;
  event.xclient.data.l[2] = static_cast<long>(window);
  event.xclient.data.l[3] = serial;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

// A close as a window manager sends it when the user clicks the close
// button, then a ping; returns once the ping's answer came back to the root
// window, false if none came within a minute.
bool close_and_ping(Display* display, Window window, long serial) {
  send_protocol(display, window, "WM_DELETE_WINDOW", serial);
  send_protocol(display, window, "_NET_WM_PING", serial);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == ClientMessage && event.xclient.window == DefaultRootWindow(display) &&
          static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[3] == serial) {
        return true;
      }
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

bool on_screen(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Polls until the window is (or is not) on screen, for at most `limit`.
bool becomes(Display* display, Window window, bool shown, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (on_screen(display, window) != shown) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

bool open_from_tray(GDBusConnection* bus, const char* name, const char* menu, int item) {
  std::unique_ptr<GError, Unref> error;
  GError* raw = nullptr;
  std::unique_ptr<GVariant, Unref> reply(g_dbus_connection_call_sync(
      bus, name, menu, "com.canonical.dbusmenu", "Event",
      g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u), nullptr,
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &raw));
  error.reset(raw);
  if (error) std::printf("open failed: %s\n", error->message);
  return reply != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: close_loop WINDOW-ID ROUNDS TRAY-NAME MENU-PATH OPEN-ITEM-ID\n");
    return 2;
  }
  std::unique_ptr<Display, CloseDisplay> display(XOpenDisplay(nullptr));
  if (!display) {
    std::printf("no display\n");
    return 1;
  }
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, Unref> error(raw);
  if (!bus) {
    std::printf("no session bus: %s\n", error ? error->message : "");
    return 1;
  }
  Window window = std::strtoul(argv[1], nullptr, 0);
  int rounds = std::atoi(argv[2]);
  int item = std::atoi(argv[5]);
  // The toolkit sends its answers to pings to the root window.
  XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
  int lost = 0;
  long serial = 0;
  for (int round = 1; round <= rounds; ++round) {
    if (!close_and_ping(display.get(), window, ++serial)) {
      std::printf("round %d: the program did not answer a ping\n", round);
      return 1;
    }
    if (on_screen(display.get(), window)) {
      ++lost;
      std::printf("round %d: the close left the window on screen\n", round);
      std::fflush(stdout);
      if (!close_and_ping(display.get(), window, ++serial) || on_screen(display.get(), window)) {
        std::printf("round %d: a second close did not hide the window either\n", round);
        return 1;
      }
    }
    if (!open_from_tray(bus.get(), argv[3], argv[4], item) ||
        !becomes(display.get(), window, true, 60s)) {
      std::printf("round %d: the tray did not bring the window back\n", round);
      return 1;
    }
  }
  std::printf("lost %d of %d\n", lost, rounds);
  return 0;
}
