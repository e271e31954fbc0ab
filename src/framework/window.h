// A window of the application with its web view.
//
// Ownership: windows are owned by the application; a WindowRef shares one and
// keeps the handle valid (a closed window's operations then fail). Threads:
// every method runs on the UI thread only, and only the UI thread holds a
// WindowRef. Other threads name a window by its label and reach it through
// WorkerHandle::post_to_window(), navigate_window(), eval_script() and
// pin_script() (worker_handle.h), which post to the UI thread and never wait.
//
// Scripts of the program run only in the window's own pages
// (WindowOptions::own_page): a document of any other page, WebKit's error
// page for such an address included, never runs one.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/file_dialog.h"

namespace halvane::framework {

// A monitor as the window system describes it, in physical pixels.
struct MonitorInfo {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
  int work_x = 0, work_y = 0, work_width = 0, work_height = 0;
  double scale_factor = 1.0;
};

// What a window reports of itself to the read-only queries of its pages.
// Sizes and positions in physical pixels.
struct WindowState {
  bool visible = false;
  bool focused = false;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool resizable = true;
  bool closable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool enabled = true;
  bool always_on_top = false;
  int inner_x = 0, inner_y = 0, inner_width = 0, inner_height = 0;
  int outer_x = 0, outer_y = 0, outer_width = 0, outer_height = 0;
  double scale_factor = 1.0;
  std::string theme = "light";  // "light" or "dark"
  std::vector<MonitorInfo> monitors;
  int current_monitor = -1;  // index into monitors; -1: none
  int primary_monitor = -1;
  int cursor_x = 0, cursor_y = 0;
};

// A question for the user with two answers. The refusing answer is the
// dialog's default; a label's underscore marks its access key ("_Allow").
struct Question {
  std::string title;   // the dialog's own title
  std::string text;    // the question
  std::string detail;  // what it is about
  std::string accept;
  std::string refuse;
};
// The user's answer: true to accept, false to refuse; none when the dialog
// was closed without one.
using QuestionDone = std::function<void(std::optional<bool> answer)>;

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> focus() = 0;

  // Loads `url` in the web view, and drops the script that pin_script kept.
  virtual Result<void> navigate(const std::string& url) = 0;
  // Runs `script` in the top frame's document that the window holds now
  // (before the window's first document exists: in that first document), as
  // soon as that document's DOM exists, not at the end of its load; scripts
  // for one document run in the order of arrival. When that document has
  // been replaced meanwhile the script never runs, in no other document.
  // The script runs in a script world of the window's own: it shares the DOM
  // with the page but none of the page's JavaScript globals. The result is
  // not read. Fails, without keeping the script, while too many scripts
  // already wait for the document, and while that document is not one of
  // the window's own pages.
  virtual Result<void> eval_script(const std::string& script) = 0;
  // Keeps `script` for the window, for what must stay on show (a failure
  // report): runs it as eval_script does in the document the window holds
  // now, and again in every later top-frame document of the window's own
  // pages (a reload, a navigation, a history move, the error page for such
  // an address, the page loaded again after its process ended), once in
  // each, at its DOM-ready, in the order of arrival with the scripts sent
  // for that document (in a later document: before them); until navigate()
  // drops it. A later call replaces the script. While the
  // window holds a page that is not its own, it loads its start page instead
  // (still keeping the script), and the script runs there.
  virtual Result<void> pin_script(const std::string& script) = 0;

  virtual Result<std::string> title() const = 0;
  // The address of the page the web view shows now.
  virtual Result<std::string> url() const = 0;

  // A snapshot for the read-only window queries.
  virtual Result<WindowState> query_state() const {
    return Error::message("window state is not available");
  }

  // Shows the native file-open dialog over this window and calls `done` on
  // the UI thread once the user has chosen or cancelled; returns at once.
  virtual void open_file_dialog(const platform::OpenDialogOptions& options,
                                platform::OpenDialogDone done) {
    (void)options;
    done(Error::message("this window has no file dialog"));
  }

  // Asks `question` in a dialog modal to this window and returns at once;
  // `done` runs on the UI thread once the user answered or closed the
  // dialog. A window that goes first takes its dialog along, and `done` is
  // released unrun.
  virtual void ask(const Question& question, QuestionDone done) {
    (void)question;
    done(std::nullopt);
  }
};

using WindowRef = std::shared_ptr<Window>;

}  // namespace halvane::framework
