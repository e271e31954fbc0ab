// A tray icon with a menu in the desktop's notification area.
//
// On Linux the icon is a StatusNotifierItem on the D-Bus session bus, its
// menu exported with the dbusmenu protocol. The host's Activate (a left
// click) reaches the event callback as a left press then a left release,
// SecondaryActivate (a middle click) as a middle press and release, and
// ContextMenu (a right click, after which the host shows the menu) as a
// right press and release. The item tells hosts that it is no menu-only
// item, so they send Activate on a left click. Nothing here waits for
// another program: the item's bus name is asked for without waiting, and once
// the bus has granted it the item registers with the
// org.kde.StatusNotifierWatcher, and again whenever a watcher appears,
// without awaiting an answer. A bus without a watcher is no failure; a name
// that the bus refuses leaves the icon unseen.
//
// Ownership: TrayIcon owns the item, its bus name and its exported menu;
// destroying it removes the icon. Threads: the thread that builds it is its
// UI thread, which must run the default main context's loop; every call and
// every bus callback checks it ("<operation> called off the UI thread"), and
// releasing the icon elsewhere aborts. Both callbacks run on the UI thread,
// from the event loop, at its edge (run_ui_callback): one that throws ends
// the loop and the program with the panic exit code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/rgba_image.h"

namespace halvane::platform {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Pressed, Released };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  TrayButton button = TrayButton::Left;               // Click, DoubleClick
  TrayButtonState state = TrayButtonState::Released;  // Click
  int x = 0, y = 0;                                   // pointer position as the host gave it
};

struct TrayIconOptions {
  std::string id;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  // When set, a left click opens the menu instead of raising Activate.
  bool menu_on_left_click = false;
  std::optional<RgbaImage> image;
  std::function<void(const std::string& item_id)> on_menu;
  std::function<void(const TrayEvent& event)> on_event;
};

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  // The name under which the item is reachable on the session bus, once the
  // bus has granted it.
  virtual std::string bus_name() const = 0;
};

// Builds the icon on the session bus. Fails when there is no session bus or
// the item cannot be exported there. An image whose size does not match its
// bytes is dropped. Implemented in glib/ (halvane_platform_desktop).
Result<std::unique_ptr<TrayIcon>> build_tray_icon(TrayIconOptions options);

// The pixmap form the item protocol uses: per pixel A, R, G, B (ARGB32 in
// network byte order). Pure.
std::vector<uint8_t> rgba_to_argb32_network(const RgbaImage& image);

}  // namespace halvane::platform
