// LeakCheckPause: while one lives on a thread, what that thread allocates is
// not counted as leaked by the leak checker of the sanitizer build (and
// nothing happens in any other build).
//
// Only for a library's set-up that keeps what it allocates for the whole
// process where the checker cannot see it: WebKit's JavaScriptCore holds the
// blocks it makes while a web view is set up only from the heaps it maps
// itself, which the checker does not scan. A pause covers that one call and
// nothing of ours, so what our code forgets (also through JavaScriptCore's
// API) stays reported. Any thread; made and released on the same one.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace halvane {

class LeakCheckPause {
 public:
#if defined(__SANITIZE_ADDRESS__)
  LeakCheckPause() { __lsan_disable(); }
  ~LeakCheckPause() { __lsan_enable(); }
#else
  // Made by hand, as in the sanitizer build: a pause is never an unused
  // variable.
  LeakCheckPause() {}
#endif
  LeakCheckPause(const LeakCheckPause&) = delete;
  LeakCheckPause& operator=(const LeakCheckPause&) = delete;
};

}  // namespace halvane
