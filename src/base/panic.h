// Panics: a fault this program does not recover from.
//
// A panic is a C++ exception of type Panic. It unwinds to the edge of its
// thread: on the main thread the process then ends with exit code 101, on any
// other thread only that thread ends. Code that hands control to a toolkit or
// system callback catches panics before they cross it (see thread_edge.h).
#pragma once

#include <stdexcept>
#include <string>

namespace halvane {

inline constexpr int kPanicExitCode = 101;

class Panic : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws Panic(message) after writing nothing; the edge that catches it
// reports it.
[[noreturn]] void panic(const std::string& message);

// Writes the standard panic report for `message` to standard error:
// "thread '<name>' panicked: <message>".
void report_panic(const std::string& message);

// Names the calling thread in panic reports; the system's name of the thread
// stays as it is (spawn_thread sets both for the threads it starts).
void set_current_thread_name(const std::string& name);
std::string current_thread_name();

}  // namespace halvane
