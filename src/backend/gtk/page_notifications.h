// The web view's own Notification interface, carried to the framework:
// permission requests, notifications that pages show, and the permissions
// the web views learn before any page runs (page_notifications.h in the
// framework). Internal to the backend.
//
// Every request and notification is handed over as the framework's object;
// the web view's own handling (a denial of every request, WebKit's own
// notifications) never takes place. Requests of other permissions keep
// WebKit's.
//
// Threads: UI thread; the handlers run at the edge of the loop
// (GtkBackend::guarded).
#pragma once

#include <webkit2/webkit2.h>

namespace halvane::backend::gtk {

class GtkBackend;
class GtkWebWindow;

// The view's permission requests and notifications go to the framework as
// the window's, judged by the URL its document was committed with. The
// handlers are connected with `window` as their data, so they go with the
// window's other handlers.
void watch_page_notifications(WebKitWebView* view, GtkWebWindow* window);

// Each new web process of `context` gets the framework's known origins.
// Connected with `backend` as the data.
void seed_notification_permissions(WebKitWebContext* context, GtkBackend* backend);

}  // namespace halvane::backend::gtk
