#include "backend/gtk/window_scripts.h"

#include <utility>

#include "backend/gtk/document_world.h"

namespace halvane::backend::gtk {

WindowScripts::WindowScripts(std::string label, OwnPage own_page)
    : label_(std::move(label)), own_page_(std::move(own_page)) {}

Result<WindowScripts::Steps> WindowScripts::eval(const std::string& script) {
  if (!own_) {
    return Error::message("the window '" + label_ + "' shows a page that is not its own");
  }
  Steps steps;
  if (ready_) {
    steps.run.push_back(script_for_document(document_, script));
    return steps;
  }
  if (waiting_.size() >= kMaxWaiting) {
    return Error::message("the page in the window '" + label_ +
                          "' is not ready for more scripts yet");
  }
  waiting_.push_back(script);
  return steps;
}

WindowScripts::Steps WindowScripts::pin(const std::string& script) {
  pinned_ = script;
  pin_due_ = false;
  Steps steps;
  if (!own_) {
    // Without a document the window's back-off decides when it loads again.
    steps.load_start_page = !gone_ && restore() == Restore::start_page;
  } else if (ready_) {
    steps.run.push_back(script_for_document(document_, *pinned_));
  } else {
    pin_due_ = true;
    pin_place_ = waiting_.size();
  }
  return steps;
}

void WindowScripts::unpin() {
  pinned_.reset();
  pin_due_ = false;
}

WindowScripts::Steps WindowScripts::committed(std::string_view uri) {
  // The new document reports its id a little later; until then a script is
  // meant for it, and those of the document it replaced are void. The kept
  // script came before any script meant for the new document, unless it
  // came for that document itself.
  if (!document_.empty()) {
    waiting_.clear();
    pin_place_ = 0;
  } else if (!pin_due_) {
    pin_place_ = 0;
  }
  document_.clear();
  ready_ = false;
  gone_ = false;
  committed_ = true;
  shown_url_ = std::string(uri);
  // A load asked for and never started (WebKit may commit its error page
  // without a start) must not leave the window waiting for it for good.
  expected_ = false;
  own_asked_ = false;
  loading_ = false;
  own_ = own_page_(uri);
  Steps steps;
  if (own_) {
    pin_due_ = pinned_.has_value();
  } else {
    waiting_.clear();
    pin_due_ = false;
    steps.load_start_page = pinned_.has_value();
  }
  return steps;
}

void WindowScripts::load_asked() {
  expected_ = true;
  own_asked_ = true;
}

// WebKit has put a page's leave-page question for the window's own load by
// the time that load starts.
void WindowScripts::load_started() {
  expected_ = false;
  own_asked_ = false;
  loading_ = true;
}

// A load that finishes without a commit leaves the document that was there,
// if any; a load asked for meanwhile is still to come. A load cancelled for
// another is no end: the new one may even have started already, since a
// load that moves to a new web process reports its start from there, while
// the old process still has to report the cancelled one. A page that stops
// its own load cancels it for nothing, but then the page stays; and what is
// announced and never comes is overdue in time (load_overdue). Only a load
// that started can be cancelled: one of the window's own that has not
// started is still to come.
void WindowScripts::load_finished(LoadEnd end) {
  if (end == LoadEnd::replaced) {
    expected_ = true;
    return;
  }
  loading_ = false;
  if (end == LoadEnd::error_page_follows) expected_ = true;
}

WindowScripts::Steps WindowScripts::reported(std::string_view text) {
  auto report = parse_document_report(text);
  if (!report) return {};
  if (report->kind == DocumentReport::Kind::start) {
    // A document that replaced the reported one without a commit of its
    // own: what waited for the old one is void, and the kept script is due
    // again.
    if (!document_.empty()) {
      waiting_.clear();
      pin_due_ = own_ && pinned_.has_value();
      pin_place_ = 0;
    }
    document_ = std::move(report->id);
    ready_ = false;
    return {};
  }
  // The readiness of a document already replaced comes too late to matter.
  if (report->id != document_ || ready_) return {};
  ready_ = true;
  Steps steps;
  if (!own_) return steps;
  std::vector<std::string> waiting = std::exchange(waiting_, {});
  for (size_t i = 0; i <= waiting.size(); ++i) {
    if (pin_due_ && i == pin_place_) {
      steps.run.push_back(script_for_document(document_, *pinned_));
      pin_due_ = false;
    }
    if (i < waiting.size()) steps.run.push_back(script_for_document(document_, waiting[i]));
  }
  return steps;
}

// The document went with its process: nothing waits for it any more.
void WindowScripts::process_gone() {
  waiting_.clear();
  document_.clear();
  ready_ = false;
  pin_due_ = false;
  gone_ = true;
  // Whatever was under way went with the process.
  expected_ = false;
  own_asked_ = false;
  loading_ = false;
}

void WindowScripts::load_overdue() {
  expected_ = false;
  own_asked_ = false;
  loading_ = false;
}

void WindowScripts::closed() {
  process_gone();
  unpin();
}

WindowScripts::Restore WindowScripts::restore() const {
  if (expected_ || loading_ || page_may_stay()) return Restore::none;
  return committed_ && !pinned_ ? Restore::shown_page : Restore::start_page;
}

}  // namespace halvane::backend::gtk
