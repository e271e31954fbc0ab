// Engine: the engine process that this program started and still owns.
//
// Registered once as shared application state before the application is
// built, then found by type (AppHandle::lookup_state<Engine>()) afresh before
// every lock. Two threads lock it: the supervisor thread (store, check,
// replace, empty) and the UI thread's exit handler (take the process and kill
// it). Each holding is one short act; a thread that panics while holding it
// poisons it, and every later lock panics. Empty means we own no engine: one
// found already answering, or run as a service, is never stored here.
#pragma once

#include <optional>

#include "base/mutex.h"
#include "platform/process.h"

namespace halvane {

struct Engine {
  Mutex<std::optional<platform::Child>> child;
};

}  // namespace halvane
