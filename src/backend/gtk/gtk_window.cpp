#include "backend/gtk/gtk_window.h"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "backend/gtk/document_world.h"
#include "backend/gtk/gtk_backend.h"
#include "backend/gtk/page_notifications.h"
#include "backend/gtk/question_dialog.h"
#include "base/leak_check.h"
#include "base/panic.h"
#include "framework/access.h"
#include "framework/page_scripts.h"
#include "platform/glib/gobject_ref.h"
#include "platform/text.h"

namespace halvane::backend::gtk {

using platform::GOwned;
using platform::GRef;
using platform::path_to_text;

namespace {

using framework::Json;

using ScriptReplyRef = GOwned<WebKitScriptMessageReply, &webkit_script_message_reply_unref>;

void answer_null(WebKitScriptMessageReply* reply, JSCContext* context) {
  auto null = GRef<JSCValue>::adopt(jsc_value_new_null(context));
  webkit_script_message_reply_return_value(reply, null.get());
}

// The error channel carries C strings: the text travels as its JSON string
// literal, so that a NUL in it (a command name can hold one) reaches the page
// with the rest; the page script decodes it.
void refuse(WebKitScriptMessageReply* reply, const std::string& text) {
  std::string literal = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
  webkit_script_message_reply_return_error_message(reply, literal.c_str());
}

// The reply of one page call: answers travel back as JSON text, which the
// page script parses.
class GtkReply final : public framework::CommandReply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GRef<JSCContext>::retain(context)) {}

  void send(Result<Json> answer) override {
    if (!answer) {
      refuse(reply_.get(), answer.error().text);
      return;
    }
    std::string text = answer->dump(-1, ' ', false, Json::error_handler_t::replace);
    auto value = GRef<JSCValue>::adopt(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  ScriptReplyRef reply_;
  GRef<JSCContext> context_;
};

// Monitors, pointer and theme: what the window system says around a window.
void read_display(GtkWidget* widget, GdkWindow* gdk, framework::WindowState& s) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  GdkMonitor* current = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area, work;
    gdk_monitor_get_geometry(monitor, &area);
    gdk_monitor_get_workarea(monitor, &work);
    const char* model = gdk_monitor_get_model(monitor);
    s.monitors.push_back(framework::MonitorInfo{model ? model : "", area.x * scale, area.y * scale,
                                                area.width * scale, area.height * scale,
                                                work.x * scale, work.y * scale, work.width * scale,
                                                work.height * scale, static_cast<double>(scale)});
    if (monitor == primary) s.primary_monitor = i;
    if (monitor == current) s.current_monitor = i;
  }
  // Without a primary monitor named by the window system, the first is it.
  if (s.primary_monitor < 0 && count > 0) s.primary_monitor = 0;
  if (GdkSeat* seat = gdk_display_get_default_seat(display)) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) {
      gdk_device_get_position(pointer, nullptr, &s.cursor_x, &s.cursor_y);
      s.cursor_x *= static_cast<int>(s.scale_factor);
      s.cursor_y *= static_cast<int>(s.scale_factor);
    }
  }
  gboolean prefer_dark = FALSE;
  GOwned<gchar> theme;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
               "gtk-theme-name", theme.out(), nullptr);
  GOwned<gchar> lower(theme ? g_ascii_strdown(theme.get(), -1) : nullptr);
  bool dark = prefer_dark ||
              (lower && std::string_view(lower.get()).find("dark") != std::string_view::npos);
  s.theme = dark ? "dark" : "light";
}

struct DialogCall {
  GtkBackend* backend;
  platform::OpenDialogDone done;
};

void free_file_names(GSList* names) { g_slist_free_full(names, g_free); }

void on_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
  // The reference the dialog was created with ends with its answer.
  auto owned = GRef<GtkNativeDialog>::adopt(dialog);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GOwned<GSList, &free_file_names> names(
        gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* n = names.get(); n; n = n->next) {
      chosen->push_back(path_to_text(std::filesystem::path(static_cast<char*>(n->data))));
    }
  }
  call->backend->guarded([&] { call->done(std::move(chosen)); });
}

}  // namespace

// The handler's last argument is the window it was connected with.
template <typename... Args, void (*Handler)(Args...)>
struct GtkWebWindow::AtEdge<Handler> {
  static void call(Args... args) {
    gpointer data = std::get<sizeof...(Args) - 1>(std::forward_as_tuple(args...));
    static_cast<GtkWebWindow*>(data)->backend_->guarded([&] { Handler(args...); });
  }
};

Result<std::shared_ptr<GtkWebWindow>> GtkWebWindow::create(
    GtkBackend* backend, const framework::WindowOptions& options) {
  std::shared_ptr<GtkWebWindow> window(new GtkWebWindow(backend, options));
  window->install(options);
  return window;
}

GtkWebWindow::GtkWebWindow(GtkBackend* backend, const framework::WindowOptions& options)
    : backend_(backend),
      label_(options.label),
      start_url_(options.url),
      scripts_(options.label, options.own_page ? options.own_page
                                               : WindowScripts::OwnPage(framework::is_local_page)) {
}

void GtkWebWindow::install(const framework::WindowOptions& options) {
  // GTK keeps toplevels alive itself; our own reference keeps the pointer
  // valid after the window system destroyed the window.
  window_ = GRef<GtkWidget>::retain(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* w = GTK_WINDOW(window_.get());
  gtk_window_set_title(w, options.title.c_str());
  gtk_window_set_default_size(w, options.width, options.height);
  GdkGeometry geometry{};
  int hints = 0;
  if (options.min_width || options.min_height) {
    geometry.min_width = options.min_width.value_or(0);
    geometry.min_height = options.min_height.value_or(0);
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (options.max_width || options.max_height) {
    geometry.max_width = options.max_width.value_or(G_MAXINT);
    geometry.max_height = options.max_height.value_or(G_MAXINT);
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints) gtk_window_set_geometry_hints(w, nullptr, &geometry, GdkWindowHints(hints));
  gtk_window_set_resizable(w, options.resizable);
  gtk_window_set_decorated(w, options.decorations);
  gtk_window_set_keep_above(w, options.always_on_top);
  gtk_window_set_skip_taskbar_hint(w, options.skip_taskbar);
  gtk_window_set_accept_focus(w, TRUE);
  gtk_window_set_focus_on_map(w, options.focus);
  if (options.maximized) gtk_window_maximize(w);
  if (options.fullscreen) gtk_window_fullscreen(w);
  if (options.icon && options.icon->width && options.icon->height &&
      options.icon->rgba.size() == size_t{options.icon->width} * options.icon->height * 4) {
    GOwned<GBytes, &g_bytes_unref> pixels(
        g_bytes_new(options.icon->rgba.data(), options.icon->rgba.size()));
    auto icon = GRef<GdkPixbuf>::adopt(gdk_pixbuf_new_from_bytes(
        pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(options.icon->width),
        static_cast<int>(options.icon->height), static_cast<int>(options.icon->width * 4)));
    gtk_window_set_icon(w, icon.get());
  }

  content_ = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::string handler(framework::kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(),
                                                                         handler.c_str(), nullptr);
  g_signal_connect(content_.get(), ("script-message-with-reply-received::" + handler).c_str(),
                   G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content_.get(), kDocumentHandlerName, kScriptWorldName);
  g_signal_connect(
      content_.get(),
      (std::string("script-message-with-reply-received::") + kDocumentHandlerName).c_str(),
      G_CALLBACK(on_document), this);
  {
    GOwned<WebKitUserScript, &webkit_user_script_unref> documents(webkit_user_script_new_for_world(
        kDocumentScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kScriptWorldName, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), documents.get());
  }
  for (auto script : options.page_scripts) {
    std::string source(script);
    GOwned<WebKitUserScript, &webkit_user_script_unref> user_script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content_.get(), user_script.get());
  }
  WebKitWebContext* web_context = backend_->web_context();
  {
    // JavaScriptCore keeps what it sets up for the first web view in heaps
    // that the leak checker cannot scan (base/leak_check.h).
    LeakCheckPause pause;
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                         content_.get(), "web-context", web_context, nullptr));
  }
  // A page restored from the back-forward cache would not run the page
  // scripts again and so would have no bridge: every visit is a fresh load.
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (backend_->draws_on_cpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));

  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_.get(), "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_.get(), "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_.get(), "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(AtEdge<&on_load_changed>::call), this);
  g_signal_connect(view_, "notify::uri", G_CALLBACK(AtEdge<&on_uri_changed>::call), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(AtEdge<&on_web_process_gone>::call),
                   this);
  // WebKit's own handler of a failed load, which loads its error page, stops
  // the signal there; the second handler runs only when it declined.
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect_after(view_, "load-failed", G_CALLBACK(on_load_failed_unhandled), this);
  g_signal_connect(view_, "script-dialog", G_CALLBACK(on_script_dialog), this);
  watch_page_notifications(view_, this);

  gtk_widget_show(GTK_WIDGET(view_));
  if (options.visible) gtk_widget_show(window_.get());
  load(start_url_);
}

GtkWebWindow::~GtkWebWindow() {
  ui_thread_.check_release("GtkWebWindow::~GtkWebWindow");
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    if (view_ && !destroyed_) g_signal_handlers_disconnect_by_data(view_, this);
    if (!destroyed_) gtk_widget_destroy(window_.get());
    window_.reset();
  }
  content_.reset();
}

void GtkWebWindow::destroy() {
  ui_thread_.check("GtkWebWindow::destroy");
  if (!destroyed_) gtk_widget_destroy(window_.get());
}

Result<void> GtkWebWindow::alive(std::string_view operation) const {
  ui_thread_.check(operation);
  if (destroyed_) return Error::message("the window '" + label_ + "' is closed");
  return {};
}

Result<void> GtkWebWindow::show() {
  if (auto ok = alive("GtkWebWindow::show"); !ok) return ok;
  gtk_widget_show(window_.get());
  return {};
}

Result<void> GtkWebWindow::hide() {
  if (auto ok = alive("GtkWebWindow::hide"); !ok) return ok;
  gtk_widget_hide(window_.get());
  return {};
}

Result<void> GtkWebWindow::unminimize() {
  if (auto ok = alive("GtkWebWindow::unminimize"); !ok) return ok;
  gtk_window_deiconify(GTK_WINDOW(window_.get()));
  return {};
}

Result<void> GtkWebWindow::focus() {
  if (auto ok = alive("GtkWebWindow::focus"); !ok) return ok;
  gtk_window_present(GTK_WINDOW(window_.get()));
  return {};
}

Result<void> GtkWebWindow::navigate(const std::string& url) {
  if (auto ok = alive("GtkWebWindow::navigate"); !ok) return ok;
  scripts_.unpin();
  load(url);
  return {};
}

Result<void> GtkWebWindow::eval_script(const std::string& script) {
  if (auto ok = alive("GtkWebWindow::eval_script"); !ok) return ok;
  auto steps = scripts_.eval(script);
  if (!steps) return steps.error();
  carry_out(std::move(*steps));
  return {};
}

Result<void> GtkWebWindow::pin_script(const std::string& script) {
  if (auto ok = alive("GtkWebWindow::pin_script"); !ok) return ok;
  carry_out(scripts_.pin(script));
  return {};
}

// The web process may have replaced the document before a script gets
// there; its guard then leaves the new one alone.
void GtkWebWindow::carry_out(WindowScripts::Steps steps) {
  for (const auto& script : steps.run) {
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()),
                                        kScriptWorldName, nullptr, nullptr, nullptr, nullptr);
  }
  if (steps.load_start_page) load(start_url_);
}

void GtkWebWindow::load(const std::string& url) {
  reload_.reset();
  backoff_.loaded(CrashBackoff::Clock::now());
  scripts_.load_asked();
  webkit_web_view_load_uri(view_, url.c_str());
  keep_a_page();
}

void GtkWebWindow::keep_a_page() {
  if (destroyed_) return;
  if (scripts_.page_may_stay()) {
    overdue_.reset();
    return;
  }
  if (scripts_.restore() == WindowScripts::Restore::none) {
    watch_for_overdue_load();
    return;
  }
  overdue_.reset();
  if (reload_) return;
  auto wait = backoff_.ended(CrashBackoff::Clock::now());
  GSource* source = g_timeout_source_new(static_cast<guint>(wait.count()));
  reload_ = platform::GOwnedSource(source);
  g_source_set_callback(source, &GtkWebWindow::on_reload_due, this, nullptr);
  g_source_attach(source, nullptr);
}

// Counted from the latest change of the loads: a slow load that WebKit
// reports under way is never cut short.
void GtkWebWindow::watch_for_overdue_load() {
  GSource* source = g_timeout_source_new_seconds(static_cast<guint>(kLoadOverdue.count()));
  overdue_ = platform::GOwnedSource(source);
  g_source_set_callback(source, &GtkWebWindow::on_load_overdue, this, nullptr);
  g_source_attach(source, nullptr);
}

Result<std::string> GtkWebWindow::title() const {
  if (auto ok = alive("GtkWebWindow::title"); !ok) return ok.error();
  const char* t = gtk_window_get_title(GTK_WINDOW(window_.get()));
  return std::string(t ? t : "");
}

Result<std::string> GtkWebWindow::url() const {
  if (auto ok = alive("GtkWebWindow::url"); !ok) return ok.error();
  const char* u = webkit_web_view_get_uri(view_);
  return std::string(u ? u : "");
}

Result<framework::WindowState> GtkWebWindow::query_state() const {
  if (auto ok = alive("GtkWebWindow::query_state"); !ok) return ok.error();
  GtkWindow* w = GTK_WINDOW(window_.get());
  GdkWindow* gdk = gtk_widget_get_window(window_.get());
  framework::WindowState s;
  int scale = gtk_widget_get_scale_factor(window_.get());
  s.scale_factor = scale;
  s.visible = gtk_widget_get_visible(window_.get());
  s.focused = gtk_window_is_active(w);
  s.maximized = gtk_window_is_maximized(w);
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(w);
  s.resizable = gtk_window_get_resizable(w);
  s.closable = gtk_window_get_deletable(w);
  s.maximizable = s.resizable;
  s.minimizable = true;
  s.enabled = gtk_widget_is_sensitive(window_.get());
  s.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
  gtk_window_get_size(w, &s.inner_width, &s.inner_height);
  s.inner_width *= scale;
  s.inner_height *= scale;
  s.outer_width = s.inner_width;
  s.outer_height = s.inner_height;
  if (gdk) {
    gdk_window_get_origin(gdk, &s.inner_x, &s.inner_y);
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    s.outer_x = frame.x * scale;
    s.outer_y = frame.y * scale;
    s.outer_width = frame.width * scale;
    s.outer_height = frame.height * scale;
    s.inner_x *= scale;
    s.inner_y *= scale;
  }
  read_display(window_.get(), gdk, s);
  return s;
}

void GtkWebWindow::open_file_dialog(const platform::OpenDialogOptions& options,
                                    platform::OpenDialogDone done) {
  if (auto ok = alive("GtkWebWindow::open_file_dialog"); !ok) {
    done(ok.error());
    return;
  }
  GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  std::string title = options.title.empty()
                          ? std::string(options.directory ? "Open Folder" : "Open File")
                          : options.title;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.c_str(), GTK_WINDOW(window_.get()), action, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      gtk_file_filter_add_pattern(filter, (ext == "*" ? std::string("*") : "*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
  if (options.default_path) {
    const std::string& path = *options.default_path;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, path.c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, path.c_str());
    }
  }
  auto* call = new DialogCall{backend_, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), call);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void GtkWebWindow::ask(const framework::Question& question, framework::QuestionDone done) {
  if (!alive("GtkWebWindow::ask")) return;  // `done` goes unrun, as with a dialog of a window gone
  ask_in_dialog(GTK_WINDOW(window_.get()), backend_, question, std::move(done));
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  bool allow = true;
  self->backend_->guarded([&] {
    allow = self->backend_->events().window_event(self->label_,
                                                  framework::WindowEventKind::close_request);
  });
  // After a panic the window stays: the loop is ending anyway.
  if (self->backend_->panicked()) return TRUE;
  return allow ? FALSE : TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  self->destroyed_ = true;
  self->scripts_.closed();
  self->reload_.reset();
  self->overdue_.reset();
  g_signal_handlers_disconnect_by_data(self->view_, self.get());
  self->backend_->forget_window(self->label_);
  self->backend_->guarded([&] {
    self->backend_->events().window_event(self->label_, framework::WindowEventKind::destroyed);
  });
}

gboolean GtkWebWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  self->backend_->guarded([&] {
    self->backend_->events().window_event(self->label_, framework::WindowEventKind::focused);
  });
  return FALSE;
}

gboolean GtkWebWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  self->backend_->guarded([&] {
    self->backend_->events().window_event(self->label_, framework::WindowEventKind::unfocused);
  });
  return FALSE;
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEvent* event, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  const GdkEventConfigure& c = event->configure;
  bool resized = c.width != self->last_width_ || c.height != self->last_height_;
  bool moved = c.x != self->last_x_ || c.y != self->last_y_;
  self->last_x_ = c.x;
  self->last_y_ = c.y;
  self->last_width_ = c.width;
  self->last_height_ = c.height;
  self->backend_->guarded([&] {
    auto& events = self->backend_->events();
    if (resized) events.window_event(self->label_, framework::WindowEventKind::resized);
    if (moved) events.window_event(self->label_, framework::WindowEventKind::moved);
  });
  return FALSE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->provisional_ = true;
      self->scripts_.load_started();
      self->keep_a_page();
      break;
    case WEBKIT_LOAD_REDIRECTED:
      break;
    case WEBKIT_LOAD_COMMITTED: {
      self->provisional_ = false;
      const char* uri = webkit_web_view_get_uri(view);
      self->bridge_.top_frame_committed(uri ? uri : "");
      self->carry_out(self->scripts_.committed(uri ? uri : ""));
      self->keep_a_page();
      break;
    }
    case WEBKIT_LOAD_FINISHED: {
      self->provisional_ = false;
      const bool error_page = std::exchange(self->error_page_due_, false);
      const bool replaced = std::exchange(self->replaced_, false);
      self->scripts_.load_finished(replaced     ? WindowScripts::LoadEnd::replaced
                                   : error_page ? WindowScripts::LoadEnd::error_page_follows
                                                : WindowScripts::LoadEnd::done);
      self->keep_a_page();
      break;
    }
  }
  if (event == WEBKIT_LOAD_FINISHED) self->backend_->page_loaded();
}

void GtkWebWindow::on_uri_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  // While a load is provisional the address is that of the next document,
  // not a change of the one that runs.
  if (self->provisional_) return;
  const char* uri = webkit_web_view_get_uri(self->view_);
  self->bridge_.same_document_url(uri ? uri : "");
}

gboolean GtkWebWindow::on_message(WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  // Once a callback has panicked the loop is ending: the message is left to
  // WebKit, which settles the page's promise itself.
  if (self->backend_->panicked()) return FALSE;
  self->backend_->guarded([&] { self->handle_message(value, reply); });
  return TRUE;
}

gboolean GtkWebWindow::on_document(WebKitUserContentManager*, JSCValue* value,
                                   WebKitScriptMessageReply*, gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  if (self->destroyed_ || self->backend_->panicked() || !jsc_value_is_string(value)) return TRUE;
  GOwned<char> text(jsc_value_to_string(value));
  self->backend_->guarded(
      [&] { self->carry_out(self->scripts_.reported(text ? text.get() : "")); });
  return TRUE;
}

gboolean GtkWebWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                                      gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->error_page_due_ = true;
  self->replaced_ = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED);
  return FALSE;
}

gboolean GtkWebWindow::on_load_failed_unhandled(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                                gpointer data) {
  static_cast<GtkWebWindow*>(data)->error_page_due_ = false;
  return FALSE;
}

// A page's question before it is left ("beforeunload") stands between the
// window and a page that it must show, the start page with a report among
// them: the window's own loads leave without asking. The pages' own
// navigations, and every other dialog, ask the user as before.
gboolean GtkWebWindow::on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ||
      !self->scripts_.own_load_asked()) {
    return FALSE;
  }
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

// The view keeps a still picture of the page that went with the process:
// the window loads it again, after a wait that grows when this repeats. A
// wait already armed stands: nothing has loaded since.
void GtkWebWindow::on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       gpointer data) {
  auto* self = static_cast<GtkWebWindow*>(data);
  self->provisional_ = false;
  self->error_page_due_ = false;
  self->replaced_ = false;
  self->scripts_.process_gone();
  self->keep_a_page();
}

// WebKit may announce a load and never start it: its error page after a
// failed load whose web process ended before that page came is never
// loaded, and every later failure of that view then ends with no error page
// either. A load that WebKit reports under way is left to end by itself, and
// so is one that the window asked for and that has not started: on a busy
// machine a new web process may take longer than this to start it, and
// asking again would only put it off.
gboolean GtkWebWindow::on_load_overdue(gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  self->overdue_.reset();
  self->backend_->guarded([&] {
    if (self->destroyed_) return;
    if (!self->scripts_.page_may_stay() && !self->scripts_.own_load_asked() &&
        !webkit_web_view_is_loading(self->view_)) {
      self->scripts_.load_overdue();
    }
    // Watches again while a load is still awaited.
    self->keep_a_page();
  });
  return G_SOURCE_REMOVE;
}

// A load of the address itself, not a reload: WebKit may have no history
// item to reload once its process went during a load.
gboolean GtkWebWindow::on_reload_due(gpointer data) {
  auto self = static_cast<GtkWebWindow*>(data)->shared_from_this();
  self->reload_.reset();
  self->backend_->guarded([&] {
    if (self->destroyed_) return;
    switch (self->scripts_.restore()) {
      case WindowScripts::Restore::none:
        // A load under way brings a page, or its end arms the wait again.
        break;
      case WindowScripts::Restore::shown_page:
        self->load(self->scripts_.shown_url());
        break;
      case WindowScripts::Restore::start_page:
        self->load(self->start_url_);
        break;
    }
  });
  return G_SOURCE_REMOVE;
}

// The backend only carries strings: the session decides.
void GtkWebWindow::handle_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!jsc_value_is_string(value)) {
    refuse(reply, "the page bridge takes JSON text only");
    return;
  }
  GOwned<char> text(jsc_value_to_string(value));
  auto outcome = bridge_.receive(text ? text.get() : "");
  if (std::holds_alternative<framework::BridgeSession::Bound>(outcome)) {
    answer_null(reply, jsc_value_get_context(value));
  } else if (auto* refusal = std::get_if<framework::BridgeSession::Refusal>(&outcome)) {
    refuse(reply, refusal->text);
  } else {
    auto& call = std::get<framework::BridgeSession::Call>(outcome);
    framework::IncomingCall incoming{
        std::move(call.identifier), std::move(call.args),
        std::make_unique<GtkReply>(reply, jsc_value_get_context(value)), std::move(call.page_url)};
    backend_->events().page_call(label_, std::move(incoming));
  }
}

}  // namespace halvane::backend::gtk
