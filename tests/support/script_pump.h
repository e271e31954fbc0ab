// For the small programs that end-to-end tests start: runs a test's script in
// a window again and again, so that it acts on whatever page the window holds
// now (the script itself keeps it from acting twice).
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "framework/app.h"

namespace halvane::test {

// Every 200 ms for the rest of the process, on a thread of its own; the
// script is posted to the UI thread.
inline void pump_script(framework::AppHandle handle, framework::WindowRef window,
                        std::string script) {
  std::thread([handle, window, script = std::move(script)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      framework::eval_script(handle, window, script);
    }
  }).detach();
}

}  // namespace halvane::test
