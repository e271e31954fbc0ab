// For the small programs that end-to-end tests start: runs a test's script in
// a window again and again, so that it acts on whatever page the window holds
// now (the script itself keeps it from acting twice).
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "framework/worker_handle.h"

namespace halvane::test {

// Every 200 ms for the rest of the process, on a thread of its own; the
// script is posted to the UI thread for the window `label`. Detached on
// purpose: it repeats until the process ends, and holds only a worker's
// handle.
inline void pump_script(framework::WorkerHandle worker, std::string label, std::string script) {
  std::thread([worker = std::move(worker), label = std::move(label), script = std::move(script)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      framework::eval_script(worker, label, script);
    }
  }).detach();
}

}  // namespace halvane::test
