// Engine: the engine process that this program started and still owns, and
// whether the program has begun to exit.
//
// Registered once as shared application state before the application is
// built, then found by type (AppHandle::lookup_state<Engine>()) afresh before
// every lock. Two threads lock it: the supervisor thread (start and store,
// check, replace, empty) and the UI thread's exit handler (close it, take the
// process and kill it with its session). Each holding is one short act; a thread that panics
// while holding it poisons it, and every later lock panics. An empty child
// means we own no engine: one found already answering, or run as a service,
// is never stored here.
#pragma once

#include <optional>

#include "base/mutex.h"
#include "platform/process.h"

namespace halvane {

struct OwnedEngine {
  std::optional<platform::Child> child;
  // Set by the exit handler, never cleared. The process goes on for a while
  // after the exit handler has run, and so does the supervisor; an engine
  // started then would be stopped by nobody, so none may be started.
  bool closed = false;
};

struct Engine {
  Mutex<OwnedEngine> owned;
};

}  // namespace halvane
