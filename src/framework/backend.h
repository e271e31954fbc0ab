// The framework's view of its desktop backend (GTK 3 + WebKitGTK on Linux,
// src/backend/gtk/): the event loop, windows with their web views, the
// local asset scheme and the page bridge. The framework holds no toolkit
// code; a backend holds no application logic.
//
// Threads: everything runs on the UI thread except DesktopBackend::post,
// which any thread may call. Every call from the backend into BackendEvents
// happens inside the loop; the backend catches a panic (any exception) that
// leaves one, reports it where it was caught, stops delivering events and
// ends the loop, and run() then says so.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/events.h"
#include "framework/page_notifications.h"
#include "framework/window.h"
#include "platform/folder.h"

namespace halvane::framework {

// A page's call as the bridge session let it through: from the document in
// the top frame that holds the bridge key (bridge_session.h).
struct IncomingCall {
  std::string identifier;
  CommandArgs args;
  std::unique_ptr<CommandReply> reply;
  // The URL with which that document was committed (or changed it within
  // itself); the access rules judge this one.
  std::string page_url;
};

// The answer to a request for a local page.
struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::vector<uint8_t> body;
};

class BackendEvents {
 public:
  virtual ~BackendEvents() = default;
  // The loop has started; called once, before any other event.
  virtual void loop_ready() = 0;
  // An event of the window `label`. For a close_request the answer says
  // whether the window may close; otherwise it is ignored.
  virtual bool window_event(const std::string& label, WindowEventKind kind) = 0;
  // A page of the window `label` called the framework.
  virtual void page_call(const std::string& label, IncomingCall call) = 0;
  // A request of the local scheme: the URL's path, still percent-encoded.
  virtual AssetResponse asset_request(std::string_view path) = 0;
  // The system asked the program to quit (on Linux: SIGTERM, SIGINT, and
  // SIGHUP unless the launch ignores it).
  virtual void quit_requested() = 0;
  // A page of the window `label`, committed with `page_url`, asks to show
  // notifications; the answer goes to `reply`, now or later.
  virtual void notification_permission_requested(const std::string& label,
                                                 const std::string& page_url,
                                                 std::unique_ptr<PermissionReply> reply) = 0;
  // A new web process asks what its pages may already know.
  virtual NotificationOrigins notification_origins() = 0;
  // A page of the window `label` shows a notification.
  virtual void page_notification(const std::string& label, const std::string& page_url,
                                 std::unique_ptr<PageNotification> notification) = 0;
  // The connection to the display is gone (the session has ended): the loop
  // cannot go on, and nothing may reach the toolkit any more. Called from
  // inside the toolkit's call that met the loss; runs the exit path
  // (exit_event) at once, without the clean-up, which would release the
  // windows through the toolkit. The backend ends the process when it
  // returns, with kDisplayLostExitCode.
  virtual void display_lost() = 0;
};

// The exit code of a program whose display went away: the one the toolkit
// gives it, which a session's tools know. 0 stays the answer to a request to
// quit and kPanicExitCode a fault of the program's own.
inline constexpr int kDisplayLostExitCode = 1;

// What a window is made from.
struct WindowOptions {
  std::string label;
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool resizable = true;
  bool visible = true;
  bool focus = true;
  bool decorations = true;
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::string url;  // the first page, absolute; the window's start page
  // Whether a page is one of the window's own (OwnPages), where the program's
  // scripts may run; called on the UI thread. Empty: the local pages only.
  std::function<bool(std::string_view page_url)> own_page;
  // Injected at document start into the top frame, in order.
  std::vector<std::string_view> page_scripts;
  std::optional<platform::RgbaImage> icon;
};

// Where the web views keep what pages store (local storage, IndexedDB,
// service workers, ...) and their cache: folders of the application's own,
// held open. The backend keeps them as long as its web views may use them.
struct WebStorage {
  std::shared_ptr<const platform::Folder> data;
  std::shared_ptr<const platform::Folder> cache;
};

class DesktopBackend {
 public:
  virtual ~DesktopBackend() = default;

  // The receiver of every event; set once, before run().
  virtual void set_events(BackendEvents* events) = 0;
  // Where the web views keep their data, or none: they keep it in memory
  // only, for this run. Before the first window; a call after it is a
  // panic.
  virtual void set_web_storage(std::optional<WebStorage> storage) = 0;
  // Creates a window with its web view showing options.url.
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  // Destroys a window without asking (no close_request); it reports
  // `destroyed`.
  virtual void destroy_window(const std::string& label) = 0;
  // Any thread. Runs `task` on the UI thread inside the loop, in posting
  // order; never waits. Tasks posted before run() wait for the loop.
  virtual void post(std::function<void()> task) = 0;
  // Runs the loop on the calling thread until quit() or a panic.
  struct RunOutcome {
    int exit_code = 0;
    bool panicked = false;
  };
  virtual RunOutcome run() = 0;
  // Ends the loop with `code` once the current callback returns.
  virtual void quit(int code) = 0;
};

}  // namespace halvane::framework
