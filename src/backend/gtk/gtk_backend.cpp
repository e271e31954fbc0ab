#include "backend/gtk/gtk_backend.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <string_view>

#include "backend/gtk/display_loss.h"
#include "backend/gtk/gtk_window.h"
#include "backend/gtk/page_notifications.h"
#include "framework/access.h"
#include "platform/gpu.h"

namespace halvane::backend::gtk {
namespace {

// Serves the local origin from the framework's asset table: exactly the
// addresses that the access check counts as local pages; anything else is
// not one of our pages.
void serve_local_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  framework::AssetResponse response{404, "text/plain; charset=utf-8", {}};
  static const std::string local_origin(framework::kLocalOrigin);
  backend->guarded([&] {
    if (!framework::is_local_page(webkit_uri_scheme_request_get_uri(request))) {
      std::string text = "not a local page";
      response.body.assign(text.begin(), text.end());
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    response = backend->events().asset_request(path ? path : "");
  });
  platform::GOwned<GBytes, &g_bytes_unref> bytes(
      g_bytes_new(response.body.data(), response.body.size()));
  auto stream =
      platform::GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto answer = platform::GRef<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(response.body.size())));
  webkit_uri_scheme_response_set_status(answer.get(), response.status, nullptr);
  // Our pages' own requests (fetch, XMLHttpRequest) count as cross-origin
  // for a scheme of our own; only the local origin may read the answer.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", response.mime_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", local_origin.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(answer.get(), response.mime_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

// Our pages live under a scheme of our own on the backend's web context.
void register_local_scheme(WebKitWebContext* context, GtkBackend* backend) {
  std::string scheme(framework::kLocalScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_local_request, backend,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Local: pages from the network cannot load or frame our pages. Secure: our
  // pages are secure contexts. CORS: our pages may fetch their own assets.
  webkit_security_manager_register_uri_scheme_as_local(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// A context whose pages keep what they store in the application's own
// folders, reached through the descriptors held for them (whatever lies at
// their paths by now), or in memory only. WebKit's own defaults would name
// the folders after the executable and follow a relative HOME or XDG_*
// variable into the working folder.
platform::GRef<WebKitWebContext> new_web_context(
    const std::optional<framework::WebStorage>& storage) {
  platform::GRef<WebKitWebsiteDataManager> manager;
  if (storage) {
    const std::string data = storage->data->held_path().string();
    const std::string cache = storage->cache->held_path().string();
    // Known hosts' HTTPS rules are kept data, not cache, as WebKit's own
    // default places them.
    manager = platform::GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(),
        "hsts-cache-directory", data.c_str(), nullptr));
    // WebKit keeps cookies in memory unless told where to keep them: a user
    // logged in to the engine's interface would be logged out at every start.
    // Only cookies with an expiry go to the file; session cookies end with us.
    const std::string cookies = (storage->data->held_path() / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    manager = platform::GRef<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new_ephemeral());
  }
  return platform::GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
}

bool ignored(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

struct PostedTask {
  std::function<void()> task;
};

}  // namespace

Result<std::unique_ptr<framework::DesktopBackend>> GtkBackend::create() {
  // Without a GPU, WebKit's accelerated drawing runs on Mesa's software
  // rasteriser: the same CPU work, plus a GL stack with its LLVM in every web
  // process (some 80 MB for one page) and a buffer-sharing probe in this one.
  // Drawing on the CPU instead shows the same pages. Only WebKit's
  // environment switch skips that probe, and the web processes inherit it;
  // it is set before the toolkit starts, while no other thread of ours reads
  // the environment, and never over the user's own choice.
  const bool draws_on_cpu = !platform::has_gpu_render_node();
  if (draws_on_cpu) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error::message("cannot open the display: GTK could not be initialised");
  }
  std::unique_ptr<GtkBackend> backend(new GtkBackend(draws_on_cpu));
  return std::unique_ptr<framework::DesktopBackend>(std::move(backend));
}

GtkBackend::GtkBackend(bool draws_on_cpu)
    : loop_(g_main_loop_new(nullptr, FALSE)), draws_on_cpu_(draws_on_cpu) {
  // The system asking the program to quit ends the loop with code 0; so does
  // the end of the login session (SIGHUP), unless the program was launched
  // to outlive it (nohup), with hang-ups ignored.
  int signals[3] = {SIGTERM, SIGINT, SIGHUP};
  for (int i = 0; i < 3; ++i) {
    if (signals[i] == SIGHUP && ignored(SIGHUP)) continue;
    signal_sources_[i] = g_unix_signal_add(
        signals[i],
        [](gpointer data) -> gboolean {
          auto* self = static_cast<GtkBackend*>(data);
          self->guarded([&] { self->events().quit_requested(); });
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  display_loss_ = std::make_unique<DisplayLossWatch>([this] {
    if (!panicked_ && events_) guarded([&] { events_->display_lost(); });
    return panicked_ || ui_loop_panicked() ? kPanicExitCode : framework::kDisplayLostExitCode;
  });
}

GtkBackend::~GtkBackend() {
  ui_thread_.check_release("GtkBackend::~GtkBackend");
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
  if (release_source_) g_source_remove(release_source_);
  for (guint id : signal_sources_) {
    if (id) g_source_remove(id);
  }
}

void GtkBackend::set_events(framework::BackendEvents* events) {
  ui_thread_.check("GtkBackend::set_events");
  events_ = events;
}

framework::BackendEvents& GtkBackend::events() {
  ui_thread_.check("GtkBackend::events");
  return *events_;
}

void GtkBackend::set_web_storage(std::optional<framework::WebStorage> storage) {
  ui_thread_.check("GtkBackend::set_web_storage");
  if (web_context_) panic("the web views' storage is set after the first web view");
  web_storage_ = std::move(storage);
}

WebKitWebContext* GtkBackend::web_context() {
  ui_thread_.check("GtkBackend::web_context");
  if (!web_context_) {
    web_context_ = new_web_context(web_storage_);
    register_local_scheme(web_context_.get(), this);
    seed_notification_permissions(web_context_.get(), this);
    // The context shows one trusted application, not the open web: caches
    // sized for browsing (decoded resources of pages already left, a disk
    // cache of the engine's answers over loopback) only cost memory here.
    webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  return web_context_.get();
}

void GtkBackend::forget_window(const std::string& label) {
  ui_thread_.check("GtkBackend::forget_window");
  windows_.erase(label);
}

Result<std::shared_ptr<framework::Window>> GtkBackend::create_window(
    const framework::WindowOptions& options) {
  ui_thread_.check("GtkBackend::create_window");
  if (windows_.count(options.label) && !windows_[options.label].expired()) {
    return Error::message("a window labelled '" + options.label + "' already exists");
  }
  auto window = GtkWebWindow::create(this, options);
  if (!window) return window.error();
  windows_[options.label] = *window;
  return std::shared_ptr<framework::Window>(*window);
}

void GtkBackend::destroy_window(const std::string& label) {
  ui_thread_.check("GtkBackend::destroy_window");
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  if (auto window = it->second.lock()) window->destroy();
  windows_.erase(label);
}

void GtkBackend::page_loaded() {
  ui_thread_.check("GtkBackend::page_loaded");
  if (release_source_) return;
  release_source_ = g_timeout_add_seconds(
      1,
      [](gpointer data) -> gboolean {
        static_cast<GtkBackend*>(data)->release_source_ = 0;
        run_ui_callback([] { malloc_trim(0); });
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkBackend::post(std::function<void()> task) {
  // g_idle_add is safe from any thread; same-priority sources run in the
  // order they were added. The task alone goes into the queue, not the
  // backend: whether its target still exists is for the task to find out
  // (the runtime's tasks resolve it), and a panic in it ends whichever loop
  // runs it.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<PostedTask*>(data);
        run_ui_callback([&] { posted->task(); });
        return G_SOURCE_REMOVE;
      },
      new PostedTask{std::move(task)},
      [](gpointer data) { delete static_cast<PostedTask*>(data); });
}

GtkBackend::RunOutcome GtkBackend::run() {
  ui_thread_.check("GtkBackend::run");
  UiLoopEdge edge([this] {
    panicked_ = true;
    g_main_loop_quit(loop_.get());
  });
  // The ready step runs before anything posted earlier.
  guint ready = g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<GtkBackend*>(data);
        self->guarded([&] { self->events().loop_ready(); });
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_main_loop_run(loop_.get());
  // A loop that ended before its first step must not leave that step to a
  // later loop on this thread.
  if (GSource* pending = g_main_context_find_source_by_id(nullptr, ready)) {
    g_source_destroy(pending);
  }
  return RunOutcome{panicked_ ? kPanicExitCode : exit_code_, panicked_};
}

void GtkBackend::quit(int code) {
  ui_thread_.check("GtkBackend::quit");
  if (!quitting_) {
    quitting_ = true;
    exit_code_ = code;
  }
  g_main_loop_quit(loop_.get());
}

}  // namespace halvane::backend::gtk
