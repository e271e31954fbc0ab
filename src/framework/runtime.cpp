/*
 * Runtime sits between the desktop backend and the application. It receives the backend's events,
 * owns the windows, plug-ins and kept objects, and routes page calls. The usual order is
 * construction, set_up_plugins, then run. loop_ready opens the data folder and the web storage,
 * creates the start-up windows, sets up assets, runs the setup hook once and emits the ready
 * event. Each page call is checked against the access authority and then sent, by the prefix of
 * its identifier, to the application's handler, the framework's own areas or a plug-in. At
 * shutdown cleaning_up_ silences events, and windows, plug-ins and kept objects are released.
 */
#include "framework/runtime.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/panic.h"
#include "framework/access.h"
#include "framework/app_access.h"
#include "framework/assets.h"
#include "platform/folder.h"

namespace halvane::framework {
namespace {

// The framework's own areas, as the first part of an operation identifier.
constexpr std::array<std::string_view, 9> kOwnAreas = {
    "app", "event", "image", "menu", "path", "resource", "tray", "webview", "window"};

bool is_own_area(std::string_view area) {
  for (auto a : kOwnAreas) {
    if (a == area) return true;
  }
  return false;
}

// lround rounds halves away from zero: 799.5 becomes 800 and 10.4 becomes 10.
int to_pixels(double v) { return static_cast<int>(std::lround(v)); }
// An absent size stays absent, so the backend keeps its default.
std::optional<int> to_pixels(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return to_pixels(*v);
}

}  // namespace

std::string local_page_url(std::string_view page) {
  // An absolute address is taken as it is; anything else names a local page.
  if (page.find("://") != std::string_view::npos) return std::string(page);
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  // Leading slashes are stripped: "/index.html" and "index.html" both become the local origin
  // followed by "/index.html", and "" gives the origin followed by "/".
  return std::string(kLocalOrigin) + "/" + std::string(page);
}

Runtime::Runtime(AppParts parts, std::unique_ptr<DesktopBackend> backend, AppContext context)
    : AppRuntime(std::move(parts.state)),
      backend_(std::move(backend)),
      context_(std::move(context)),
      parts_(std::move(parts)) {
  // From here on, the backend's events come to this runtime.
  backend_->set_events(this);
}

Runtime::~Runtime() {
  ui_thread().check_release("Runtime::~Runtime");
  // Workers' posts must not reach a backend that is going.
  close_ui_poster();
  // Windows, plug-ins and kept objects may hold toolkit objects: release
  // them while the backend still exists.
  cleaning_up_ = true;
  windows_.clear();
  parts_.plugins.clear();
  kept_.clear();
}

void Runtime::post_to_ui_thread(std::function<void()> task) {
  // Queued work resolves the runtime when it runs and is dropped once the
  // runtime is gone; it never keeps the runtime alive.
  backend_->post([runtime = weak_from_this(), task = std::move(task)] {
    if (auto alive = runtime.lock()) task();
  });
}

void Runtime::keep_until_exit(std::shared_ptr<void> object) {
  ui_thread().check("Runtime::keep_until_exit");
  kept_.push_back(std::move(object));
}

WindowRef Runtime::find_window(std::string_view label) {
  ui_thread().check("Runtime::find_window");
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

void Runtime::exit_app(int code) {
  ui_thread().check("Runtime::exit_app");
  // The exit_requested event is emitted only the first time, yet each call asks the backend to
  // quit.
  if (!exit_requested_) {
    exit_requested_ = true;
    RunEvent event;
    event.kind = RunEventKind::exit_requested;
    event.exit_code = code;
    emit(std::move(event));
  }
  backend_->quit(code);
}

Result<SetupOutcome> Runtime::set_up_plugins() {
  ui_thread().check("Runtime::set_up_plugins");
  AppHandle app = handle();
  // Plug-ins are set up in registration order. The first failure stops the rest and names the
  // failing plug-in, for example failed to set up plug-in "autostart": ….
  for (auto& plugin : parts_.plugins) {
    auto outcome = plugin->setup(app);
    if (!outcome) {
      return Error{outcome.error().code, "failed to set up plug-in \"" +
                                             std::string(plugin->name()) +
                                             "\": " + outcome.error().text};
    }
    // A plug-in asking to end the process stops the loop, and later plug-ins are not set up.
    if (outcome->end_process_with) return *outcome;
  }
  return SetupOutcome::proceed();
}

LoopOutcome Runtime::run(RunEventHandler handler) {
  ui_thread().check("Runtime::run");
  on_run_event_ = std::move(handler);
  // This blocks until the backend's loop ends.
  auto outcome = backend_->run();
  // Nothing runs the UI thread's tasks any more.
  close_ui_poster();
  // After a panic there is no exit_event and no clean-up here; the panic exit code is returned as
  // it is.
  if (outcome.panicked) return LoopOutcome{kPanicExitCode, true};
  RunEvent event;
  event.kind = RunEventKind::exit_event;
  event.exit_code = outcome.exit_code;
  emit(std::move(event));
  // Clean-up comes after exit_event, so the handler still sees the windows.
  clean_up();
  return LoopOutcome{outcome.exit_code, false};
}

void Runtime::create_windows() {
  for (const auto& config : context_.config.windows) {
    // Only windows marked for start-up are made here.
    if (!config.create_at_startup) continue;
    WindowOptions options;
    options.label = config.label;
    options.title = config.title;
    options.width = to_pixels(config.width);
    options.height = to_pixels(config.height);
    options.min_width = to_pixels(config.min_width);
    options.min_height = to_pixels(config.min_height);
    options.max_width = to_pixels(config.max_width);
    options.max_height = to_pixels(config.max_height);
    options.resizable = config.resizable;
    options.visible = config.visible;
    options.focus = config.focus;
    options.decorations = config.decorations;
    options.maximized = config.maximized;
    options.fullscreen = config.fullscreen;
    options.always_on_top = config.always_on_top;
    options.skip_taskbar = config.skip_taskbar;
    options.url = local_page_url(config.url);
    // Each window gets its own OwnPages for its label, built into the capture, to decide which
    // addresses count as its own pages.
    options.own_page = [pages = OwnPages(context_.access_authority, config.label)](
                           std::string_view url) { return pages.contains(url); };
    if (context_.page_scripts) {
      for (auto script : context_.page_scripts->scripts) options.page_scripts.push_back(script);
    }
    options.icon = context_.window_icon;
    auto window = backend_->create_window(options);
    // A window that cannot be made ends the program with a panic.
    if (!window) panic("Failed to setup app: " + window.error().text);
    windows_[config.label] = std::move(*window);
  }
}

Result<std::shared_ptr<const platform::Folder>> Runtime::data_folder() const {
  ui_thread().check("Runtime::data_folder");
  // This returns the result stored by open_data_folder, possibly its error, so it means something
  // only after loop_ready.
  return data_folder_;
}

namespace {

// The folder in the data folder that holds what the web views' pages store.
constexpr std::string_view kWebViewFolder = "webview";

Result<std::shared_ptr<const platform::Folder>> open_shared(const std::filesystem::path& path) {
  auto folder = platform::Folder::open_private(path);
  if (!folder) return folder.error();
  return std::make_shared<const platform::Folder>(std::move(*folder));
}

}  // namespace

void Runtime::open_data_folder() {
  auto path = resolve_app_data_dir(AppHandle(shared_from_this()));
  if (!path) {
    // The error is stored rather than returned, so data_folder() reports it to whoever asks later.
    data_folder_ = path.error();
    return;
  }
  data_folder_ = open_shared(*path);
}

std::optional<WebStorage> Runtime::open_web_storage() const {
  // Without a data folder the program ends in its set-up; its window still
  // works meanwhile, keeping pages' data in memory.
  if (!data_folder_) return std::nullopt;
  // Web storage needs both the data subfolder and the cache folder; any failure gives nullopt and
  // keeps pages' data in memory.
  auto data = (*data_folder_)->open_subfolder(kWebViewFolder);
  if (!data) return std::nullopt;
  // The cache goes by the application's name too, never by the executable's.
  auto cache_dir = app_cache_dir_for(context_.config.identifier);
  if (!cache_dir) return std::nullopt;
  auto cache = open_shared(*cache_dir);
  if (!cache) return std::nullopt;
  return WebStorage{std::make_shared<const platform::Folder>(std::move(*data)), std::move(*cache)};
}

void Runtime::loop_ready() {
  ui_thread().check("Runtime::loop_ready");
  // The order matters: web storage reads the data folder and must reach the backend before windows
  // exist, and the hook runs after the windows so it can find them.
  open_data_folder();
  backend_->set_web_storage(open_web_storage());
  create_windows();
  if (context_.asset_table) context_.asset_table->setup_assets(handle());
  // The hook is moved out and cleared, so it runs at most once.
  SetupHook hook = std::move(parts_.setup_hook);
  parts_.setup_hook = nullptr;
  if (hook) {
    App app(shared_from_this());
    auto result = hook(app);
    // A failing setup hook ends the program with a panic.
    if (!result) panic("Failed to setup app: " + result.error().text);
  }
  RunEvent event;
  event.kind = RunEventKind::ready_event;
  emit(std::move(event));
}

bool Runtime::window_event(const std::string& label, WindowEventKind kind) {
  ui_thread().check("Runtime::window_event");
  // During clean-up, events are ignored and a close is always allowed.
  if (cleaning_up_) return true;
  WindowRef window = find_window(label);
  WindowEvent event(kind);
  if (window) {
    AppHandle app = handle();
    // Listeners run only for a window still known, and any of them may cancel a close through the
    // event.
    for (auto& listener : parts_.window_listeners) listener(app, window, event);
  }
  RunEvent run_event;
  run_event.kind = RunEventKind::window_event;
  run_event.window_label = label;
  run_event.window_event = kind;
  emit(std::move(run_event));
  if (kind == WindowEventKind::destroyed) {
    auto it = windows_.find(label);
    // The window is forgotten only once it is destroyed; other events keep it.
    if (it != windows_.end()) windows_.erase(it);
    // With its last window gone the application has nothing left to show.
    if (windows_.empty()) exit_app(0);
  }
  // The result is false when a listener cancelled the close.
  return !event.close_cancelled();
}

void Runtime::quit_requested() {
  ui_thread().check("Runtime::quit_requested");
  exit_app(0);
}

void Runtime::display_lost() {
  ui_thread().check("Runtime::display_lost");
  // The process ends when this returns: nothing posted runs any more, and
  // nothing after exit_event is delivered.
  close_ui_poster();
  RunEvent event;
  event.kind = RunEventKind::exit_event;
  event.exit_code = kDisplayLostExitCode;
  emit(std::move(event));
  // The flag is set after the exit event, so that event still reaches the handler and later ones
  // do not.
  cleaning_up_ = true;
}

AssetResponse Runtime::asset_request(std::string_view path) {
  ui_thread().check("Runtime::asset_request");
  // Every failure becomes a 500 answer with a plain-text body naming the problem.
  auto fail = [](std::string text) {
    return AssetResponse{500, "text/plain; charset=utf-8", {text.begin(), text.end()}};
  };
  if (!context_.asset_table) return fail("asset not found: " + std::string(path));
  auto resolved = resolve_asset(*context_.asset_table, path);
  if (!resolved) return fail(resolved.error().text);
  return AssetResponse{200, std::string(resolved->mime_type), std::move(resolved->bytes)};
}

void Runtime::page_call(const std::string& label, IncomingCall call) {
  ui_thread().check("Runtime::page_call");
  // The channel is shared, so the runtime can still see whether a handler answered after the
  // message has been moved on.
  auto channel = std::make_shared<ReplyChannel>(std::move(call.reply), call.identifier);
  WindowRef window = find_window(label);
  if (!window) {
    channel->send(Error::message("the calling window is closed"));
    return;
  }
  const std::string& identifier = call.identifier;
  // Only the first dot splits the identifier. "dialog.open", with that plug-in registered, gives
  // area "dialog" and name "open". "window.inner.size" gives "window" and "inner.size". "save" or
  // an unknown "myapp.save" goes to the application under its full identifier.
  std::string area, name = identifier;
  if (auto dot = identifier.find('.'); dot != std::string::npos) {
    std::string prefix = identifier.substr(0, dot);
    // Addressed to the framework: one of its areas, a registered plug-in, or
    // any area its permission catalogue knows (a plug-in that is not
    // registered still never reaches the application's handler).
    bool known = is_own_area(prefix);
    for (auto& plugin : parts_.plugins) known = known || plugin->name() == prefix;
    for (const auto& [name, manifest] : context_.access_authority.catalogue()) {
      known = known || manifest.area == prefix;
    }
    if (known) {
      area = prefix;
      name = identifier.substr(dot + 1);
    }
  }
  PageCall check;
  check.operation = identifier;
  check.target = area.empty() ? CallTarget::Application : CallTarget::Framework;
  // The rules judge the document that sent the call, as it was committed.
  check.page_url = call.page_url;
  check.webview_label = label;
  check.window_label = label;
  AccessDecision decision = check_page_call(context_.access_authority, check);
  // A refused call is answered with the decision's error and is never dispatched.
  if (decision.verdict == AccessDecision::Refused) {
    channel->send(Error::message(decision.error));
    return;
  }
  CommandMessage message(identifier, name, std::move(call.args), handle(), window, channel);
  if (area.empty()) {
    // With no handler, or a handler that neither takes nor answers the call, the page gets a
    // not-found error.
    bool taken = parts_.command_handler && parts_.command_handler(std::move(message));
    if (!taken && !channel->answered()) {
      channel->send(Error::message(command_not_found(identifier)));
    }
    return;
  }
  dispatch_framework_call(std::move(message), area, channel);
}

void Runtime::dispatch_framework_call(CommandMessage message, const std::string& area,
                                      const std::shared_ptr<ReplyChannel>& channel) {
  // In the framework's own areas, only window queries that handle_window_query takes are answered;
  // every other call gets the not-carried-out error.
  if (is_own_area(area)) {
    if (area == "window") {
      std::vector<std::string> labels;
      for (const auto& [label, window] : windows_) labels.push_back(label);
      if (handle_window_query(message, labels)) return;
    }
    respond_to_command(
        message, Error::message("Command " + message.identifier() + " is not carried out yet"));
    return;
  }
  for (auto& plugin : parts_.plugins) {
    if (plugin->name() != area) continue;
    // The identifier is copied now, because the message is moved into the plug-in.
    std::string identifier = message.identifier();
    // The plug-in owns the message from here on; the channel stays ours.
    if (!plugin->handle_command(std::move(message)) && !channel->answered()) {
      channel->send(Error::message(command_not_found(identifier)));
    }
    return;
  }
  // An area known only from the permission catalogue, with no plug-in of that name, ends here as
  // not found.
  respond_to_command(message, Error::message(command_not_found(message.identifier())));
}

PageNotificationHandler* Runtime::page_notifications() {
  if (cleaning_up_) return nullptr;
  for (auto& plugin : parts_.plugins) {
    // The first plug-in that offers a handler is used.
    if (auto* handler = plugin->page_notifications()) return handler;
  }
  return nullptr;
}

// Without a handler, or for a window that is gone, the request's reply is
// released unanswered, which denies it, and a shown notification is closed.
void Runtime::notification_permission_requested(const std::string& label,
                                                const std::string& page_url,
                                                std::unique_ptr<PermissionReply> reply) {
  ui_thread().check("Runtime::notification_permission_requested");
  WindowRef window = find_window(label);
  PageNotificationHandler* handler = page_notifications();
  if (window && handler) {
    handler->permission_requested(handle(), window, page_url, std::move(reply));
  }
}

NotificationOrigins Runtime::notification_origins() {
  ui_thread().check("Runtime::notification_origins");
  PageNotificationHandler* handler = page_notifications();
  // Without a handler the web views learn no origins.
  return handler ? handler->known_origins(handle()) : NotificationOrigins{};
}

void Runtime::page_notification(const std::string& label, const std::string& page_url,
                                std::unique_ptr<PageNotification> notification) {
  ui_thread().check("Runtime::page_notification");
  WindowRef window = find_window(label);
  PageNotificationHandler* handler = page_notifications();
  if (!window || !handler) {
    notification->close();
    return;
  }
  handler->notification_shown(handle(), window, page_url, std::move(notification));
}

void Runtime::emit(RunEvent event) {
  // Nothing is emitted before run installs the handler or once clean-up has begun.
  if (on_run_event_ && !cleaning_up_) on_run_event_(handle(), std::move(event));
}

void Runtime::clean_up() {
  cleaning_up_ = true;
  std::vector<std::string> labels;
  // The labels are copied first, so windows_ is not walked while the backend destroys each window.
  for (auto& [label, window] : windows_) labels.push_back(label);
  for (auto& label : labels) backend_->destroy_window(label);
  windows_.clear();
  parts_.plugins.clear();
  kept_.clear();
}

}  // namespace halvane::framework
