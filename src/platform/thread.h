// Threads with an explicit stack size and a name.
//
// Ownership: a Thread owns its system thread until join(); destroying a
// Thread that was not joined detaches it. Any thread may spawn; join() is
// called by the owner only.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"

namespace halvane::platform {

class Thread {
 public:
  Thread() = default;
  Thread(Thread&& other) noexcept;
  Thread& operator=(Thread&& other) noexcept;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread();

  // Waits with no time limit until the thread has ended.
  Result<void> join();
  bool joinable() const { return started_; }

 private:
  friend Result<Thread> spawn_thread(const std::string& name, std::size_t stack_size,
                                     std::function<void()> body);
  unsigned long handle_ = 0;
  bool started_ = false;
};

// Starts `body` on a new thread whose stack is exactly `stack_size` bytes
// (a reservation: pages are committed as the stack grows). The thread takes
// `name` for panic reports and, cut to what the system allows, as its system
// name; an empty name leaves the system name that the thread inherits. On failure `body` (and what
// it captured) has been released. A panic that escapes `body` is reported and ends only that
// thread.
Result<Thread> spawn_thread(const std::string& name, std::size_t stack_size,
                            std::function<void()> body);

// Whether the calling thread is the process's first one, the one that runs
// main().
bool is_main_thread();

// The stack size of the calling thread as the system reports it.
Result<std::size_t> current_thread_stack_size();

}  // namespace halvane::platform
