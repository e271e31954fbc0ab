// UiThread: the thread that owns the toolkit, and the always-on check that an
// operation runs there.
//
// An object whose state belongs to the UI thread keeps a UiThread made on
// that thread and calls check() at each entry point. A call from any other
// thread is a fault of the caller: check() panics with "<operation> called
// off the UI thread" before anything is touched. A destructor cannot unwind:
// it calls check_release() instead, which reports the same words as a panic
// and aborts the process. Work that blocks (a worker's) calls
// check_elsewhere(), which panics with "<operation> called on the UI thread"
// there. A UiThread itself may be read from any thread; it never changes
// after it was made.
#pragma once

#include <string>
#include <string_view>
#include <thread>

namespace halvane {

class UiThread {
 public:
  // The calling thread is the UI thread from now on.
  UiThread() : id_(std::this_thread::get_id()) {}

  bool is_current() const { return std::this_thread::get_id() == id_; }

  // Panics with off_ui_thread_text(operation) unless the caller is on the
  // UI thread.
  void check(std::string_view operation) const;
  // For destructors: reports off_ui_thread_text(operation) as a panic of the
  // calling thread and aborts unless the caller is on the UI thread.
  void check_release(std::string_view operation) const noexcept;
  // Panics with on_ui_thread_text(operation) when the caller is on the UI
  // thread.
  void check_elsewhere(std::string_view operation) const;

 private:
  std::thread::id id_;
};

// "<operation> called off the UI thread"
std::string off_ui_thread_text(std::string_view operation);
// "<operation> called on the UI thread"
std::string on_ui_thread_text(std::string_view operation);

}  // namespace halvane
