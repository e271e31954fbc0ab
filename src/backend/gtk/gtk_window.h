// A top-level GTK window holding one WebKit web view: the framework's Window
// on this backend, with the page bridge of that web view.
//
// Ownership: shared by the framework's runtime (and any WindowRef); holds a
// reference on its GtkWindow so that the pointer stays valid after the window
// system destroyed it; operations on a destroyed window fail. Threads: UI
// thread only, the last reference included (workers reach a window by its
// label through tasks posted to the UI thread); every operation checks it
// and panics with "<operation> called off the UI thread" otherwise.
//
// Scripts: the window classifies each top-frame document at its commit as
// one of its own pages or not (WindowOptions::own_page; WebKit's error page
// carries the address that failed) and runs the program's scripts in its own
// pages only (window_scripts.h).
//
// When the web process ends, or a load ends and leaves the window with no
// page (or with a page that is not its own while a script is kept) and no
// other load under way, the window loads again the page that it showed (its
// start page while a script is kept, or when nothing was shown yet), and a
// kept script runs there; the wait before that load grows when this happens
// again and again (crash_backoff.h). Until a page shows, one such load is
// always due or under way: a load that WebKit only announced (its error
// page, one that took a cancelled load's place) and has not started after
// kLoadOverdue without any other sign of loading from WebKit no longer
// counts; one that the window asked for itself always does.
// The window's own loads, while they have not started, never wait for the
// user's answer to a page's leave-page question: it is answered "leave".
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "backend/gtk/crash_backoff.h"
#include "backend/gtk/window_scripts.h"
#include "base/ui_thread.h"
#include "framework/backend.h"
#include "framework/bridge_session.h"
#include "platform/glib/gobject_ref.h"

namespace halvane::backend::gtk {

class GtkBackend;

class GtkWebWindow final : public framework::Window,
                           public std::enable_shared_from_this<GtkWebWindow> {
 public:
  // How long the window, without a page, waits for a load that WebKit
  // announced to start (or for any sign of loading) before it loads a page
  // itself.
  static constexpr std::chrono::seconds kLoadOverdue{3};

  static Result<std::shared_ptr<GtkWebWindow>> create(GtkBackend* backend,
                                                      const framework::WindowOptions& options);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> unminimize() override;
  Result<void> focus() override;
  Result<void> navigate(const std::string& url) override;
  Result<void> eval_script(const std::string& script) override;
  Result<void> pin_script(const std::string& script) override;
  Result<std::string> title() const override;
  Result<std::string> url() const override;
  Result<framework::WindowState> query_state() const override;
  void open_file_dialog(const platform::OpenDialogOptions& options,
                        platform::OpenDialogDone done) override;
  void ask(const framework::Question& question, framework::QuestionDone done) override;

  GtkBackend* backend() const { return backend_; }
  // The URL with which the top frame's document was committed (or changed
  // it within itself): what the access rules judge.
  const std::string& page_url() const { return bridge_.page_url(); }

  // Destroys the toolkit window now, without a close request.
  void destroy();

 private:
  GtkWebWindow(GtkBackend* backend, const framework::WindowOptions& options);
  // Checks the thread, then that the window is still there.
  Result<void> alive(std::string_view operation) const;
  void install(const framework::WindowOptions& options);

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEvent*, gpointer self);
  // Runs a void signal handler at the edge of the loop (GtkBackend::guarded).
  template <auto Handler>
  struct AtEdge;
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static void on_uri_changed(GObject*, GParamSpec*, gpointer self);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_document(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static gboolean on_load_failed_unhandled(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                           gpointer self);
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self);
  static void on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_reload_due(gpointer self);
  static gboolean on_load_overdue(gpointer self);

  void handle_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void carry_out(WindowScripts::Steps steps);
  // A load that the window starts itself; it ends a wait for a reload.
  void load(const std::string& url);
  // Arms the wait for a reload when the window shows no page that may stay
  // and nothing is under way that would bring one; while something is, it
  // watches that this does not stall (watch_for_overdue_load). Called after
  // every change of the loads.
  void keep_a_page();
  // (Re)starts the time after which a load awaited is overdue.
  void watch_for_overdue_load();

  GtkBackend* backend_;
  std::string label_;
  UiThread ui_thread_;
  platform::GRef<GtkWidget> window_;
  WebKitWebView* view_ = nullptr;
  platform::GRef<WebKitUserContentManager> content_;
  bool destroyed_ = false;
  // The bridge's protocol; fed with the top frame's commits, same-document
  // address changes and the page's messages.
  framework::BridgeSession bridge_;
  // Between the start of a load and its commit (or failure).
  bool provisional_ = false;
  // A load failed, and WebKit's own handler (which loads its error page)
  // has not declined it.
  bool error_page_due_ = false;
  // A load was cancelled: another took its place.
  bool replaced_ = false;
  std::string start_url_;
  WindowScripts scripts_;
  CrashBackoff backoff_;
  // The wait for a reload after the window lost its page.
  platform::GOwnedSource reload_;
  // While the window has no page and waits for a load: the time after its
  // last change at which the load counts as overdue.
  platform::GOwnedSource overdue_;
  int last_x_ = 0, last_y_ = 0, last_width_ = 0, last_height_ = 0;
};

}  // namespace halvane::backend::gtk
