/*
 * Carries WebKit's notification permission requests and the notifications that pages show to the
 * framework, wrapping each in a reply or notification object that it hands to the backend's events
 * inside guarded. Each wrapper retains its WebKit object and checks the UI thread on every call
 * and at its release. A permission reply that is released unsent denies, so a reply the framework
 * drops is a denial. When a web process starts, the framework's allowed and denied origin strings
 * are turned into WebKit security origin lists for that context.
 */
#include "backend/gtk/page_notifications.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "backend/gtk/gtk_backend.h"
#include "backend/gtk/gtk_window.h"
#include "base/ui_thread.h"
#include "platform/glib/gobject_ref.h"

namespace halvane::backend::gtk {
namespace {

using platform::GOwned;
using platform::GRef;

// A request that is answered once; one released unanswered denies.
class GtkPermissionReply final : public framework::PermissionReply {
 public:
  explicit GtkPermissionReply(WebKitPermissionRequest* request)
      : request_(GRef<WebKitPermissionRequest>::retain(request)) {}
  // send moves request_ out, so after an answer this finds it empty and denies nothing; only a
  // reply that never answered denies here.
  ~GtkPermissionReply() override {
    ui_thread_.check_release("PermissionReply::~PermissionReply");
    if (request_) webkit_permission_request_deny(request_.get());
  }
  void send(bool allow) override {
    ui_thread_.check("PermissionReply::send");
    if (!request_) return;
    // With request_ emptied before the answer, a second send and the destructor both do nothing:
    // each request is answered once.
    auto request = std::move(request_);
    if (allow) {
      webkit_permission_request_allow(request.get());
    } else {
      webkit_permission_request_deny(request.get());
    }
  }

 private:
  UiThread ui_thread_;
  GRef<WebKitPermissionRequest> request_;
};

class GtkPageNotification final : public framework::PageNotification {
 public:
  explicit GtkPageNotification(WebKitNotification* notification)
      : notification_(GRef<WebKitNotification>::retain(notification)) {}
  ~GtkPageNotification() override {
    ui_thread_.check_release("PageNotification::~PageNotification");
    // Disconnecting keeps WebKit from calling on_closed_signal with this object's pointer after it
    // is released; handler_ stays 0 if on_closed was never called.
    if (handler_) g_signal_handler_disconnect(notification_.get(), handler_);
  }

  std::string title() const override { return text(webkit_notification_get_title); }
  std::string body() const override { return text(webkit_notification_get_body); }

  // A later call replaces the callback; the signal is connected on the first call only. The
  // callback runs at most once, since on_closed_signal clears closed_.
  void on_closed(std::function<void()> closed) override {
    ui_thread_.check("PageNotification::on_closed");
    closed_ = std::move(closed);
    if (!handler_) {
      handler_ =
          g_signal_connect(notification_.get(), "closed", G_CALLBACK(&on_closed_signal), this);
    }
  }

  void close() override {
    ui_thread_.check("PageNotification::close");
    webkit_notification_close(notification_.get());
  }

  void click() override {
    ui_thread_.check("PageNotification::click");
    webkit_notification_clicked(notification_.get());
  }

 private:
  // The getter may return null, which yields an empty string.
  std::string text(const gchar* (*get)(WebKitNotification*)) const {
    ui_thread_.check("PageNotification text");
    const gchar* value = get(notification_.get());
    return value ? value : "";
  }

  static void on_closed_signal(WebKitNotification*, gpointer data) {
    // Taken out first: the callback may release this handle.
    std::function<void()> closed =
        std::exchange(static_cast<GtkPageNotification*>(data)->closed_, nullptr);
    if (closed) run_ui_callback([&] { closed(); });
  }

  UiThread ui_thread_;
  GRef<WebKitNotification> notification_;
  gulong handler_ = 0;
  std::function<void()> closed_;
};

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  // Only notification permissions are taken here; FALSE leaves every other request to WebKit's own
  // handling.
  if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) return FALSE;
  auto* window = static_cast<GtkWebWindow*>(data);
  // Made before the event, so that a reply the framework does not keep is released in this
  // function and denies the request.
  auto reply = std::make_unique<GtkPermissionReply>(request);
  window->backend()->guarded([&] {
    window->backend()->events().notification_permission_requested(
        window->label(), window->page_url(), std::move(reply));
  });
  // TRUE marks the request handled now; its answer comes later through the reply.
  return TRUE;
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  auto* window = static_cast<GtkWebWindow*>(data);
  auto shown = std::make_unique<GtkPageNotification>(notification);
  window->backend()->guarded([&] {
    window->backend()->events().page_notification(window->label(), window->page_url(),
                                                  std::move(shown));
  });
  // Never WebKit's own notification: what the framework did not take stays
  // unshown.
  return TRUE;
}

// Unrefs each origin, then frees the list nodes.
void free_origins(GList* origins) {
  g_list_free_full(origins, reinterpret_cast<GDestroyNotify>(&webkit_security_origin_unref));
}
using OriginList = GOwned<GList, &free_origins>;

// An origin string for which WebKit makes no security origin is skipped. Prepending reverses the
// order: {"a", "b"} gives the list b, a. Each step releases the list and wraps the new head, so
// one OriginList owns it throughout.
OriginList origin_list(const std::vector<std::string>& origins) {
  OriginList list;
  for (const auto& origin : origins) {
    if (WebKitSecurityOrigin* o = webkit_security_origin_new_for_uri(origin.c_str())) {
      list = OriginList(g_list_prepend(list.release(), o));
    }
  }
  return list;
}

void on_initialize_permissions(WebKitWebContext* context, gpointer data) {
  auto* backend = static_cast<GtkBackend*>(data);
  framework::NotificationOrigins origins;
  // With no origins in a vector the list stays null, which GLib treats as an empty list.
  backend->guarded([&] { origins = backend->events().notification_origins(); });
  OriginList allowed = origin_list(origins.allowed);
  OriginList denied = origin_list(origins.denied);
  webkit_web_context_initialize_notification_permissions(context, allowed.get(), denied.get());
}

}  // namespace

void watch_page_notifications(WebKitWebView* view, GtkWebWindow* window) {
  g_signal_connect(view, "permission-request", G_CALLBACK(&on_permission_request), window);
  g_signal_connect(view, "show-notification", G_CALLBACK(&on_show_notification), window);
}

void seed_notification_permissions(WebKitWebContext* context, GtkBackend* backend) {
  g_signal_connect(context, "initialize-notification-permissions",
                   G_CALLBACK(&on_initialize_permissions), backend);
}

}  // namespace halvane::backend::gtk
