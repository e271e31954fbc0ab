// For the small programs that end-to-end tests start: runs a test's script in
// a window again and again, so that it acts on whatever page the window holds
// now (the script itself keeps it from acting twice). Like every script of
// the program it runs in the window's own pages only: a page of another site
// must tell a test what it saw by itself.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "framework/worker_handle.h"

namespace halvane::test {

// A window runs scripts in a world of its own; a test's script needs the
// page's globals (the bridge among them), so it goes into the page as an
// inline script element, which runs at once in the page's world.
inline std::string in_page_world(const std::string& script) {
  return "(function () { var s = document.createElement('script'); s.textContent = " +
         nlohmann::json(script).dump() +
         "; (document.head || document.documentElement).appendChild(s); s.remove(); })();";
}

// Every `every` (200 ms unless told) for the rest of the process, on a
// thread of its own; the script is posted to the UI thread for the window
// `label`. Detached on purpose: it repeats until the process ends, and holds
// only a worker's handle.
inline void pump_script(framework::WorkerHandle worker, std::string label, std::string script,
                        std::chrono::milliseconds every = std::chrono::milliseconds(200)) {
  std::thread([worker = std::move(worker), label = std::move(label), script = in_page_world(script),
               every] {
    for (;;) {
      std::this_thread::sleep_for(every);
      framework::eval_script(worker, label, script);
    }
  }).detach();
}

}  // namespace halvane::test
