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
// It also follows the loads of the top frame (asked for, started, committed,
// finished) and the end of the web process, and so tells when the window
// holds no page at all, or a page of another site while a script is kept,
// with no load under way that would change that: then the window is to
// load a page itself (restore), after its back-off (crash_backoff.h). A
// load that WebKit only announced (its error page, the one that took a
// cancelled load's place) may never start: the window gives it a while and
// then declares it overdue (load_overdue), so that nothing here depends on
// it.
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

  // The window asked the web view for a load of its own (WebKit asks a
  // page's leave-page question for it before it starts: see own_load_asked()).
  void load_asked();

  // The web view's events.
  void load_started();
  Steps committed(std::string_view uri);
  // How a load ended: in its own right (committed or not), failed with
  // WebKit's error page to follow, or cancelled because another load took
  // its place.
  enum class LoadEnd { done, error_page_follows, replaced };
  void load_finished(LoadEnd end);
  Steps reported(std::string_view report);
  void process_gone();
  // The window is gone: nothing waits or is kept any more.
  void closed();
  // The load that was announced, or that counts as under way, has not come
  // in the time the window gives it (WebKit itself loads nothing): it no
  // longer holds back a restore.
  void load_overdue();

  // A load that the window itself asked for has not started, committed nor
  // ended yet: a page's question before it is left is put for that load.
  bool own_load_asked() const { return own_asked_; }

  // The window shows a document that may stay: one of its own, or any while
  // no script is kept.
  bool page_may_stay() const { return committed_ && !gone_ && (own_ || !pinned_); }

  // What the window is to load so that it shows a page again, with the kept
  // script: nothing while a load is under way or announced, or while the
  // document that shows may stay; else its start page while a script is
  // kept (which holds it whatever became of the address that it showed)
  // or when it never showed a page, and the page that it showed last (its
  // address at the commit) otherwise.
  enum class Restore { none, shown_page, start_page };
  Restore restore() const;
  const std::string& shown_url() const { return shown_url_; }

 private:
  std::string label_;
  OwnPage own_page_;
  // A top-frame document has been committed, at this address.
  bool committed_ = false;
  std::string shown_url_;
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
  // A load is to start: one the window asked for, WebKit's error page, or
  // the load that took a cancelled one's place.
  bool expected_ = false;
  // The window's own load has been asked for and has not started (nor
  // committed) yet.
  bool own_asked_ = false;
  // A load started and has neither committed nor finished yet.
  bool loading_ = false;
};

}  // namespace halvane::backend::gtk
