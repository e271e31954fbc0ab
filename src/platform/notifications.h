// Desktop notifications: a title and a body handed to the desktop's
// notification service, without waiting for it.
//
// On Linux the service is the session bus's org.freedesktop.Notifications
// server. A call is sent and the caller goes on; the service's answer comes
// back later through a callback. A service that never answers holds up
// nothing but that callback, which then gets an error after
// kNotifyTimeout. The notifier follows the bus name's owner: what one
// instance of the service showed is forgotten (and counts as closed) once
// that instance no longer owns the name, and only that instance's own
// signals are believed.
//
// Ownership: the caller owns the Notifier. Releasing it cancels what is under
// way: the callbacks that still wait are released then, unrun, and nothing
// that comes back later reaches them or the notifier. Threads: the thread
// that makes the desktop's notifier is its UI thread, whose default main
// context's loop delivers the answers; show() and close() from any other
// thread panic with "<operation> called off the UI thread", releasing it
// elsewhere aborts. Callbacks run on the UI thread, from the loop, at its
// edge (run_ui_callback).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"

namespace halvane::platform {

// How long a notification's call waits for the service's answer: a service
// that works answers at once; one that does not has it by then as an error.
inline constexpr std::chrono::seconds kNotifyTimeout{25};

// The notifier's own number for a notification it showed. Unlike the
// service's ids, which a restarted service hands out again from 1, a key is
// never given twice by one notifier.
using NotificationKey = uint64_t;

class Notifier {
 public:
  // The service's answer to one notification: taken (with its key), or an
  // error that carries the service's own text (or says that it did not
  // answer).
  using Shown = std::function<void(Result<NotificationKey> key)>;
  // The notification is gone from the desktop: it expired, the user
  // dismissed it, close() asked for it, or the service that showed it went
  // away (every notification of a service that leaves the bus ends with it).
  using Closed = std::function<void()>;
  // The user clicked the notification (the service's "default" action).
  using Clicked = std::function<void()>;

  // What one notification reports back; each may be left empty. `closed` and
  // `clicked` run only for a notification that was shown.
  struct Handlers {
    Shown shown = nullptr;
    Closed closed = nullptr;
    Clicked clicked = nullptr;
  };

  virtual ~Notifier() = default;
  // Hands one notification with exactly this title and body (empty texts
  // included) to the service and returns at once. It offers the user a
  // click (the "default" action) where the service says that it shows
  // actions, and leaves every other field at the service's default.
  virtual void show(const std::string& title, const std::string& body, Handlers handlers) = 0;
  // Asks the service to take the notification `key` away; waits for nothing.
  // Only ever reaches the service instance that showed it: a key of a service
  // that has gone away, or one not yet answered, closes nothing.
  virtual void close(NotificationKey key) = 0;
};

// The desktop's notifier, notifications marked as coming from `app_name`.
// Implemented in glib/ (halvane_platform_desktop).
std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name);

}  // namespace halvane::platform
