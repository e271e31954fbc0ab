// Which of the program's scripts run in which document of a window's top
// frame, worked out from what the web view tells of its documents: the
// commits (with the committed address, which for WebKit's error page is the
// address that failed), the documents' own reports from the window's script
// world (document_world.h), and the end of the web process.
//
// A document whose committed address is not one of the window's own pages
// (the predicate it is made with) runs no script of the program: scripts
// for it are refused, the waiting ones dropped. The kept script (pin) runs
// once in each own document at its DOM-ready, in the order of arrival with
// the scripts sent for that document (in a later document: before them);
// while one is kept, a document that is not the window's own is left for
// the window's start page.
//
// Pure bookkeeping, no toolkit code: the window that owns it calls it on the
// UI thread only and carries out the steps that it answers.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvane::backend::gtk {

class WindowScripts {
 public:
  using OwnPage = std::function<bool(std::string_view page_url)>;

  // At most this many scripts wait at once for the DOM of their document.
  static constexpr size_t kMaxWaiting = 64;

  // `label` names the window in errors.
  WindowScripts(std::string label, OwnPage own_page);

  // What the window is to do now.
  struct Steps {
    // To evaluate in the window's script world at once, in this order; each
    // is guarded for the document it is meant for (script_for_document).
    std::vector<std::string> run;
    // To load the window's start page: it holds a page that is not its own
    // while a script is kept.
    bool load_start_page = false;
  };

  // The program's calls (Window::eval_script, pin_script, navigate).
  Result<Steps> eval(const std::string& script);
  Steps pin(const std::string& script);
  void unpin();

  // The web view's events.
  Steps committed(std::string_view uri);
  Steps reported(std::string_view report);
  void process_gone();
  // The window is gone: nothing waits or is kept any more.
  void closed();

  // After the web process ended: true to load again the page that the
  // window showed, false for its start page (nothing was shown yet, or a
  // page that is not its own while a script is kept).
  bool reload_shown_page() const;

 private:
  std::string label_;
  OwnPage own_page_;
  // A top-frame document has been committed.
  bool committed_ = false;
  // The latest commit is one of the window's own pages; so is the window's
  // first document, which is on its way, until its commit says otherwise.
  bool own_ = true;
  // The latest document that reported, by its id in the window's script
  // world; empty before the first report and from a commit (or the end of
  // the web process) until the new document's report.
  std::string document_;
  // Its DOM exists: scripts for it run at once.
  bool ready_ = false;
  // Scripts for `document_` (while it is empty: for the document that
  // reports next) that wait for its DOM, in order of arrival.
  std::vector<std::string> waiting_;
  std::optional<std::string> pinned_;
  // The kept script is yet to run in the current document, before the
  // waiting script at this place (in the order of arrival).
  bool pin_due_ = false;
  size_t pin_place_ = 0;
  // The web process ended; no document until the next commit.
  bool gone_ = false;
  // The start page has been asked for since the latest commit.
  bool start_page_asked_ = false;
};

}  // namespace halvane::backend::gtk
