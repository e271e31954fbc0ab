// Window events and run events, as the framework hands them to the
// application's listeners and to the run-event handler.
//
// Threads: every event is made and delivered on the UI thread; listeners get
// a reference that is valid for the call only.
#pragma once

#include <string>

namespace halvane::framework {

enum class WindowEventKind {
  close_request,  // the user or the window system asked the window to close
  destroyed,      // the window is gone
  focused,
  unfocused,
  resized,
  moved,
};

// One event of one window. Every window listener sees the same event object
// in registration order; a close goes ahead only when no listener cancelled
// it (cancel_close).
class WindowEvent {
 public:
  explicit WindowEvent(WindowEventKind kind) : kind_(kind) {}

  WindowEventKind kind() const { return kind_; }
  bool is_close_request() const { return kind_ == WindowEventKind::close_request; }
  bool close_cancelled() const { return close_cancelled_; }

 private:
  friend void cancel_close(WindowEvent& event);
  WindowEventKind kind_;
  bool close_cancelled_ = false;
};

// On a close_request: the window stays open. No effect on any other event.
inline void cancel_close(WindowEvent& event) {
  if (event.is_close_request()) event.close_cancelled_ = true;
}

enum class RunEventKind {
  ready_event,     // the loop runs; windows exist and the set-up hook has run
  window_event,    // a window event, after the window listeners saw it
  exit_requested,  // the loop is about to end (never preventable here)
  exit_event,      // the loop has ended (or the display is gone); last event
};

struct RunEvent {
  RunEventKind kind = RunEventKind::ready_event;
  // exit_requested, exit_event: the code the process will end with.
  int exit_code = 0;
  // window_event: the window's label and what happened to it.
  std::string window_label;
  WindowEventKind window_event = WindowEventKind::close_request;
};

}  // namespace halvane::framework
