// The GTK 3 + WebKitGTK desktop backend: the GLib main loop, the local
// asset scheme and the windows with their web views. Internal to the backend.
//
// Ownership: the framework's runtime owns the backend; the backend owns its
// loop and hands out windows that the runtime shares. Threads: the thread that
// creates it is its UI thread. Every method but post() checks that it runs
// there and panics with "<operation> called off the UI thread" otherwise;
// releasing it elsewhere aborts. post() may be called from any thread until
// the backend is released (the runtime closes its workers' poster first);
// what it queued never refers to the backend.
#pragma once

#include <glib.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/panic.h"
#include "base/thread_edge.h"
#include "base/ui_thread.h"
#include "framework/backend.h"
#include "platform/glib/gobject_ref.h"

namespace halvane::backend::gtk {

class DisplayLossWatch;
class GtkWebWindow;

class GtkBackend final : public framework::DesktopBackend {
 public:
  // Fails when GTK cannot be initialised (no display).
  static Result<std::unique_ptr<framework::DesktopBackend>> create();
  ~GtkBackend() override;

  void set_events(framework::BackendEvents* events) override;
  void set_web_storage(std::optional<framework::WebStorage> storage) override;
  Result<std::shared_ptr<framework::Window>> create_window(
      const framework::WindowOptions& options) override;
  void destroy_window(const std::string& label) override;
  void post(std::function<void()> task) override;
  RunOutcome run() override;
  void quit(int code) override;

  framework::BackendEvents& events();
  // The web context of every web view of this backend, made at the first
  // call with the storage set before (in memory only when none was).
  WebKitWebContext* web_context();

  // Runs `body` at the edge of a toolkit callback (run_ui_callback): a panic
  // (any exception) that leaves it is reported here, stops every later event
  // and ends the loop. After such a panic nothing runs any more.
  template <typename F>
  void guarded(F&& body) {
    run_ui_callback([&] {
      ui_thread_.check("GtkBackend::guarded");
      std::forward<F>(body)();
    });
  }
  bool panicked() const {
    ui_thread_.check("GtkBackend::panicked");
    return panicked_;
  }

  void forget_window(const std::string& label);

  // A page has finished loading in one of the windows. A moment later, once
  // it has settled, the heap hands back to the system the pages that
  // start-up and the page before it left free.
  void page_loaded();

  // No GPU can be reached: web views draw on the CPU, without the software
  // GL stack that their accelerated drawing would otherwise run on.
  bool draws_on_cpu() const {
    ui_thread_.check("GtkBackend::draws_on_cpu");
    return draws_on_cpu_;
  }

 private:
  explicit GtkBackend(bool draws_on_cpu);

  UiThread ui_thread_;
  framework::BackendEvents* events_ = nullptr;
  platform::GOwned<GMainLoop, &g_main_loop_unref> loop_;
  // Outlives the context, whose processes reach the folders through it.
  std::optional<framework::WebStorage> web_storage_;
  platform::GRef<WebKitWebContext> web_context_;
  std::map<std::string, std::weak_ptr<GtkWebWindow>> windows_;
  guint signal_sources_[3] = {0, 0, 0};
  std::unique_ptr<DisplayLossWatch> display_loss_;
  guint release_source_ = 0;
  int exit_code_ = 0;
  bool quitting_ = false;
  bool panicked_ = false;
  bool draws_on_cpu_ = false;
};

}  // namespace halvane::backend::gtk
