// The plug-in interface of the framework.
//
// A plug-in has a name (unique in the application: registering a plug-in
// whose name is already in the list replaces the earlier one at its place), a
// preparation and a set-up that run inside build_app, page commands addressed to it as
// "<name>.<command>", and optionally a page script.
//
// Ownership: the builder, then the application owns each plug-in until the
// framework's clean-up at exit. Threads: every method runs on the UI thread
// (the main thread, which also runs build_app).
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "framework/app_handle.h"
#include "framework/command.h"
#include "framework/context.h"
#include "framework/page_notifications.h"

namespace halvane::framework {

// What a plug-in's set-up decided about this launch.
struct SetupOutcome {
  // Set: this process ends now with this code; no later plug-in is set up and
  // no window comes into being (a later launch that handed over to the
  // running instance ends with 0 this way).
  std::optional<int> end_process_with;

  static SetupOutcome proceed() { return {}; }
  static SetupOutcome end_process(int code) { return SetupOutcome{code}; }
};

class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string_view name() const = 0;

  // Called once by build_app, in registration order, before the desktop
  // backend starts (no toolkit, display or web engine yet), with the
  // application's context alone: for decisions about this launch that must
  // be quick and must not need a display. An error fails the build; a
  // SetupOutcome::end_process ends the process before any toolkit starts.
  virtual Result<SetupOutcome> prepare(const AppContext& context) {
    (void)context;
    return SetupOutcome::proceed();
  }

  // Called once by build_app, in registration order, after every prepare(),
  // once the runtime exists and before any window does. Registers the plug-in's state with
  // app.runtime().state() and hooks what it needs into the event loop. An
  // error fails the build; a SetupOutcome::end_process ends the process.
  virtual Result<SetupOutcome> setup(const AppHandle& app) {
    (void)app;
    return SetupOutcome::proceed();
  }

  // A page command addressed to this plug-in that the access rules let
  // through; message.name() is the command within the plug-in. Returns
  // false, leaving the message unanswered, when the plug-in has no such
  // command: the framework then answers "Command <identifier> not found".
  virtual bool handle_command(CommandMessage message) {
    (void)message;
    return false;
  }

  // The plug-in's page script (what the application's page scripts carry
  // for this plug-in); empty when it has none.
  virtual std::string_view page_script() const { return {}; }

  // What decides on the pages' own notifications; the first plug-in that
  // has one does. Without any, every request is denied and nothing a page
  // shows reaches the desktop.
  virtual PageNotificationHandler* page_notifications() { return nullptr; }
};

}  // namespace halvane::framework
