/*
 * Throws panics and writes their reports to standard error, flushed at once, under the name stored
 * for the calling thread.
 */
#include "base/panic.h"

#include <cstdio>

namespace halvane {
namespace {
thread_local std::string t_thread_name;
}

[[noreturn]] void panic(const std::string& message) { throw Panic(message); }

void report_panic(const std::string& message) {
  // A thread with no stored name reports as <unnamed>.
  std::string name = t_thread_name.empty() ? std::string("<unnamed>") : t_thread_name;
  std::fprintf(stderr, "thread '%s' panicked: %s\n", name.c_str(), message.c_str());
  std::fflush(stderr);
}

void set_current_thread_name(const std::string& name) { t_thread_name = name; }

std::string current_thread_name() { return t_thread_name; }

}  // namespace halvane
