// The runtime of a built application: what AppHandle shares and what the
// backend reports to. Internal to the framework.
//
// Ownership: App and every AppHandle share the runtime; the runtime owns the
// context, the backend, the windows, the plug-ins, the handlers and what the
// application asked it to keep. Workers and stored callbacks only ever hold a
// weak reference (WeakAppHandle), so the runtime is let go on the UI thread
// when the loop has ended, and with it the backend. Threads: the thread that
// builds the runtime is its UI thread. Every method of its own but
// post_to_ui_thread() and context() (and AppRuntime's state(),
// shared_state(), ui_thread() and ui_poster(), which any thread may call)
// checks that it runs there and panics with "<operation> called off the UI
// thread" otherwise; releasing it elsewhere aborts.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/ui_thread.h"
#include "framework/app.h"
#include "framework/backend.h"

namespace halvane::framework {

class Runtime final : public AppRuntime,
                      public BackendEvents,
                      public std::enable_shared_from_this<Runtime> {
 public:
  Runtime(AppParts parts, std::unique_ptr<DesktopBackend> backend, AppContext context);
  ~Runtime() override;

  // AppRuntime
  void post_to_ui_thread(std::function<void()> task) override;
  WindowRef find_window(std::string_view label) override;
  void exit_app(int code) override;
  const AppContext* context() const override { return &context_; }
  Result<std::shared_ptr<const platform::Folder>> data_folder() const override;

  // BackendEvents
  void loop_ready() override;
  bool window_event(const std::string& label, WindowEventKind kind) override;
  void page_call(const std::string& label, IncomingCall call) override;
  AssetResponse asset_request(std::string_view path) override;
  void quit_requested() override;
  void notification_permission_requested(const std::string& label, const std::string& page_url,
                                         std::unique_ptr<PermissionReply> reply) override;
  NotificationOrigins notification_origins() override;
  void page_notification(const std::string& label, const std::string& page_url,
                         std::unique_ptr<PageNotification> notification) override;
  void display_lost() override;

  // Runs the plug-ins' set-ups in order (build_app).
  Result<SetupOutcome> set_up_plugins();
  // Runs the loop with `handler` and delivers exit_event; then cleans up.
  LoopOutcome run(RunEventHandler handler);

  AppHandle handle() {
    ui_thread().check("Runtime::handle");
    return AppHandle(shared_from_this());
  }
  // Keeps `object` until the clean-up at exit (or until the runtime goes),
  // then releases it here, before the backend.
  void keep_until_exit(std::shared_ptr<void> object);

 private:
  void open_data_folder();
  // The web views' folders in the data and cache folders, or none when one
  // cannot be opened.
  std::optional<WebStorage> open_web_storage() const;
  void create_windows();
  void emit(RunEvent event);
  void dispatch_framework_call(CommandMessage message, const std::string& area,
                               const std::shared_ptr<ReplyChannel>& channel);
  // The plug-in's handler of pages' notifications; none once the clean-up
  // began.
  PageNotificationHandler* page_notifications();
  void clean_up();

  std::unique_ptr<DesktopBackend> backend_;
  AppContext context_;
  AppParts parts_;  // its state moved to the base
  RunEventHandler on_run_event_;
  // Opened when the loop is ready, before the windows.
  Result<std::shared_ptr<const platform::Folder>> data_folder_ =
      Error::message("the data folder is opened when the event loop is ready");
  std::map<std::string, WindowRef, std::less<>> windows_;
  std::vector<std::shared_ptr<void>> kept_;
  bool exit_requested_ = false;
  bool cleaning_up_ = false;
};

// The first page of a window: the start page of the local origin.
std::string local_page_url(std::string_view page);

// The window area's read-only queries (window_area.cpp): answers the message
// when `name` is one of them and returns true. `labels`: every window's.
bool handle_window_query(CommandMessage& message, const std::vector<std::string>& labels);

}  // namespace halvane::framework
