// Desktop notifications: a title and a body handed to the desktop's
// notification service, without waiting for it.
//
// On Linux the service is the session bus's org.freedesktop.Notifications
// server. A call is sent and the caller goes on; the service's answer comes
// back later through a callback. A service that never answers holds up
// nothing but that callback, which then gets an error after
// kNotifyTimeout.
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

class Notifier {
 public:
  // The service's answer to one notification: the id it gave it, or an error
  // that carries the service's own text (or says that it did not answer).
  using Shown = std::function<void(Result<uint32_t> id)>;
  // The service took a shown notification away: it expired, the user
  // dismissed it, or close() asked for it.
  using Closed = std::function<void()>;

  virtual ~Notifier() = default;
  // Hands one notification with exactly this title and body (empty texts
  // included) to the service, every other field at the service's default,
  // and returns at once. `shown`, when set, runs once with the service's
  // answer; `closed`, when set, runs when the service reports it gone.
  virtual void show(const std::string& title, const std::string& body, Shown shown,
                    Closed closed) = 0;
  // Asks the service to take the notification `id` away; waits for nothing.
  virtual void close(uint32_t id) = 0;
};

// The desktop's notifier, notifications marked as coming from `app_name`.
// Implemented in glib/ (halvane_platform_desktop).
std::unique_ptr<Notifier> make_desktop_notifier(const std::string& app_name);

}  // namespace halvane::platform
