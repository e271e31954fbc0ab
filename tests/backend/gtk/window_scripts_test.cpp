// The window's bookkeeping of its documents and scripts, event by event as
// the web view reports them: where each script runs, where none may run,
// and when the window is to go back to its start page.
#include "backend/gtk/window_scripts.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "backend/gtk/document_world.h"

namespace halvane::backend::gtk {
namespace {

constexpr const char* kOwn = "http://127.0.0.1:8765/";
constexpr const char* kSplash = "halvane://localhost/index.html";
constexpr const char* kForeign = "https://example.org/";

bool own_page(std::string_view url) {
  return url.rfind("halvane://localhost/", 0) == 0 || url.rfind(kOwn, 0) == 0;
}

// A document's id as its report carries it, from a letter.
std::string id(char letter) { return std::string(32, static_cast<char>('a' + (letter - 'A'))); }

struct Step {
  // ask, started, finished: the loads of the top frame (`finished` with
  // "error" when WebKit's error page follows, "replaced" when cancelled);
  // overdue: what was announced did not come in time; restore: what the
  // window is to load at the end of its wait; own: whether a page's
  // leave-page question is for a load of the window's own ("asked").
  enum Op {
    commit,
    start,
    ready,
    eval,
    pin,
    unpin,
    gone,
    ask,
    started,
    finished,
    overdue,
    restore,
    own
  };
  Op op;
  std::string arg;  // the address, the document's letter or the script
  // What the window is to do, as space-separated words: "<doc>:<script>"
  // for each script to run, in order; "load" for the start page (which the
  // window then asks for); "error" when a script is refused; for `restore`,
  // "none", "start" or "shown <address>".
  std::string expect;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

std::string describe(const WindowScripts::Steps& steps) {
  std::string out;
  auto add = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
  for (const auto& script : steps.run) {
    bool found = false;
    for (char doc = 'A'; doc <= 'F' && !found; ++doc) {
      std::string head = script_for_document(id(doc), "");
      head.resize(head.size() - 2);  // up to the script
      if (script.rfind(head, 0) == 0) {
        add(std::string(1, doc) + ":" +
            script.substr(head.size(), script.size() - head.size() - 2));
        found = true;
      }
    }
    if (!found) add("?" + script);
  }
  if (steps.load_start_page) add("load");
  return out;
}

// Where the window holds its page A with the kept script P, its web process
// ends, and the load that it asks for then (its start page) has started.
std::vector<Step> after_the_end_of_a_report(std::vector<Step> rest) {
  std::vector<Step> steps{{Step::commit, kOwn, ""}, {Step::start, "A", ""}, {Step::ready, "A", ""},
                          {Step::pin, "P", "A:P"},  {Step::gone, "", ""},   {Step::ask, "", ""},
                          {Step::started, "", ""}};
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

const Case kCases[] = {
    {"AKeptScriptRunsOnceInEachOwnDocumentUntilNavigationDropsIt",
     {{Step::commit, kSplash, ""},
      {Step::start, "A", ""},
      {Step::ready, "A", ""},
      {Step::pin, "P", "A:P"},
      {Step::commit, kOwn, ""},  // the engine page reloads itself
      {Step::start, "B", ""},
      {Step::ready, "B", "B:P"},
      {Step::ready, "B", ""},
      {Step::commit, "http://127.0.0.1:8765/next", ""},  // the error page for an own address
      {Step::start, "C", ""},
      {Step::ready, "C", "C:P"},
      {Step::start, "D", ""},  // a document that replaced it without a commit
      {Step::ready, "D", "D:P"},
      {Step::pin, "Q", "D:Q"},
      {Step::commit, kOwn, ""},
      {Step::start, "E", ""},
      {Step::ready, "E", "E:Q"},
      {Step::unpin, "", ""},
      {Step::commit, kOwn, ""},
      {Step::start, "F", ""},
      {Step::ready, "F", ""}}},
    {"AScriptKeptBeforeTheFirstDocumentRunsInIt",
     {{Step::pin, "P", ""},
      {Step::eval, "S", ""},
      {Step::commit, kSplash, ""},
      {Step::start, "A", ""},
      {Step::ready, "A", "A:P A:S"}}},
    {"ScriptsRunInTheOrderOfArrivalAndTheKeptOneFirstInALaterDocument",
     {{Step::commit, kOwn, ""},
      {Step::start, "A", ""},
      {Step::eval, "S1", ""},
      {Step::pin, "P", ""},
      {Step::eval, "S2", ""},
      {Step::ready, "A", "A:S1 A:P A:S2"},
      {Step::commit, kOwn, ""},
      {Step::eval, "S3", ""},
      {Step::start, "B", ""},
      {Step::eval, "S4", ""},
      {Step::ready, "B", "B:P B:S3 B:S4"}}},
    {"AScriptForAReplacedDocumentNeverRuns",
     {{Step::commit, kOwn, ""},
      {Step::start, "A", ""},
      {Step::eval, "S", ""},
      {Step::commit, kOwn, ""},
      {Step::ready, "A", ""},
      {Step::start, "B", ""},
      {Step::ready, "B", ""}}},
    {"AForeignDocumentRunsNothingAndIsLeftForTheStartPageWhileAScriptIsKept",
     {{Step::commit, kOwn, ""},
      {Step::start, "A", ""},
      {Step::eval, "S", ""},
      {Step::commit, kForeign, ""},  // a link of the engine page
      {Step::eval, "T", "error"},
      {Step::start, "B", ""},
      {Step::ready, "B", ""},
      {Step::eval, "T", "error"},
      {Step::pin, "P", "load"},
      {Step::pin, "Q", ""},  // the start page is on its way already
      {Step::commit, kSplash, ""},
      {Step::start, "C", ""},
      {Step::ready, "C", "C:Q"},
      {Step::commit, "about:blank", "load"},  // again, whatever it is
      {Step::start, "D", ""},
      {Step::ready, "D", ""}}},
    {"AScriptKeptWhileAForeignPageLoadsRunsInTheOldPageAndTheForeignOneGivesWay",
     {{Step::commit, kOwn, ""},
      {Step::start, "A", ""},
      {Step::ready, "A", ""},
      {Step::pin, "P", "A:P"},  // a foreign load is provisional: A still shows
      {Step::commit, kForeign, "load"},
      {Step::start, "B", ""},
      {Step::ready, "B", ""}}},
    // With a kept script the start page holds it, whatever became of the
    // address that the window showed (an engine that stopped refuses it).
    {"AfterTheProcessEndedTheShownPageLoadsAgainOrWithAKeptScriptTheStartPage",
     {{Step::restore, "", "start"},
      {Step::commit, kOwn, ""},
      {Step::start, "A", ""},
      {Step::ready, "A", ""},
      {Step::restore, "", "none"},
      {Step::eval, "S", "A:S"},
      {Step::gone, "", ""},
      {Step::restore, "", std::string("shown ") + kOwn},
      {Step::pin, "P", ""},
      {Step::restore, "", "start"},
      {Step::eval, "T", ""},
      {Step::ask, "", ""},
      {Step::restore, "", "none"},
      {Step::started, "", ""},
      {Step::commit, kSplash, ""},
      {Step::start, "B", ""},
      {Step::ready, "B", "B:P B:T"}}},
    {"AfterTheProcessEndedAForeignPageGivesWayToTheStartPageOnlyForAKeptScript",
     {{Step::commit, kForeign, ""},
      {Step::gone, "", ""},
      {Step::restore, "", std::string("shown ") + kForeign},
      {Step::pin, "P", ""},  // the wait decides what loads
      {Step::restore, "", "start"},
      {Step::commit, kSplash, ""},
      {Step::start, "A", ""},
      {Step::ready, "A", "A:P"}}},
    {"ALoadAfterTheProcessEndedThatEndsWithoutACommitIsTriedAgain",
     after_the_end_of_a_report(
         {{Step::restore, "", "none"},
          {Step::finished, "", ""},  // nothing committed: the window is empty
          {Step::restore, "", "start"},
          {Step::ask, "", ""},
          {Step::finished, "", ""},  // the end of an older load: the asked one is to come
          {Step::restore, "", "none"},
          {Step::started, "", ""},
          {Step::commit, kSplash, ""},
          {Step::finished, "", ""},
          {Step::restore, "", "none"},
          {Step::start, "B", ""},
          {Step::ready, "B", "B:P"}})},
    {"TheProcessEndsBetweenTheCommitAndTheDomOfTheLoadAgain",
     after_the_end_of_a_report({{Step::commit, kSplash, ""},
                                {Step::start, "B", ""},
                                {Step::gone, "", ""},  // before B's DOM: P never ran there
                                {Step::ready, "B", ""},
                                {Step::restore, "", "start"},
                                {Step::ask, "", ""},
                                {Step::gone, "", ""},  // the process of the load asked for
                                {Step::restore, "", "start"},
                                {Step::ask, "", ""},
                                {Step::started, "", ""},
                                {Step::gone, "", ""},  // during the provisional load
                                {Step::restore, "", "start"},
                                {Step::ask, "", ""},
                                {Step::started, "", ""},
                                {Step::commit, kSplash, ""},
                                {Step::start, "C", ""},
                                {Step::ready, "C", "C:P"}})},
    // WebKit announces its error page for a failed load and never brings
    // it (its web process ended in between): once that is overdue, the
    // window loads a page itself, as after any end without a page.
    {"AnErrorPageThatNeverComesIsOverdue",
     {{Step::commit, kOwn, ""},
      {Step::gone, "", ""},
      {Step::ask, "", ""},
      {Step::started, "", ""},
      {Step::finished, "error", ""},
      {Step::restore, "", "none"},
      {Step::overdue, "", ""},
      {Step::restore, "", std::string("shown ") + kOwn},
      {Step::pin, "P", ""},
      {Step::restore, "", "start"}}},
    // So is a started load that WebKit no longer reports under way (one of
    // the window's own that has not started is never overdue: the window
    // leaves it to WebKit).
    {"AStartedLoadCountsAsUnderWayOnlyUntilItIsOverdue",
     {{Step::ask, "", ""},
      {Step::started, "", ""},
      {Step::overdue, "", ""},
      {Step::restore, "", "start"},
      {Step::commit, kOwn, ""},
      {Step::overdue, "", ""},  // a page shows: nothing to load
      {Step::restore, "", "none"}}},
    // A page's leave-page question is answered for the window's own loads
    // only while they are asked for: not for a page's own navigation, nor
    // after a page stopped one of its own (which WebKit reports cancelled).
    {"OnlyTheWindowsOwnLoadsAnswerAPagesLeaveQuestion",
     {{Step::commit, kOwn, ""},
      {Step::own, "", "not asked"},
      {Step::started, "", ""},  // the page goes elsewhere
      {Step::own, "", "not asked"},
      {Step::finished, "replaced", ""},  // and stops that itself
      {Step::own, "", "not asked"},
      {Step::restore, "", "none"},
      {Step::ask, "", ""},
      {Step::own, "", "asked"},
      {Step::finished, "replaced", ""},  // an older load gives way to it
      {Step::own, "", "asked"},
      {Step::started, "", ""},
      {Step::own, "", "not asked"},
      {Step::commit, kOwn, ""},
      {Step::ask, "", ""},
      {Step::gone, "", ""},
      {Step::own, "", "not asked"},
      {Step::ask, "", ""},
      {Step::commit, kOwn, ""},
      {Step::own, "", "not asked"}}},
    {"AFailedLoadWaitsForWebKitsErrorPageWhichShowsTheKeptScript",
     after_the_end_of_a_report(
         {{Step::finished, "error", ""},
          {Step::restore, "", "none"},
          {Step::commit, kOwn, ""},  // WebKit's error page, with the address that failed
          {Step::finished, "", ""},
          {Step::restore, "", "none"},
          {Step::start, "B", ""},
          {Step::ready, "B", "B:P"}})},
    {"AStartPageLoadThatEndsWithoutACommitWhileAForeignPageShowsIsTriedAgain",
     {{Step::commit, kForeign, ""},
      {Step::start, "A", ""},
      {Step::ready, "A", ""},
      {Step::pin, "P", "load"},
      {Step::restore, "", "none"},
      {Step::started, "", ""},
      {Step::finished, "", ""},  // the foreign page held it back
      {Step::restore, "", "start"},
      {Step::pin, "Q", "load"},
      {Step::started, "", ""},
      {Step::commit, kSplash, ""},
      {Step::restore, "", "none"},
      {Step::start, "B", ""},
      {Step::ready, "B", "B:Q"}}},
    {"ALoadThatEndsWithoutACommitLeavesAPageThatMayStay",
     {{Step::restore, "", "start"},  // before the first load
      {Step::ask, "", ""},
      {Step::started, "", ""},
      {Step::finished, "", ""},  // the first load gave nothing
      {Step::restore, "", "start"},
      {Step::commit, kOwn, ""},
      {Step::started, "", ""},
      {Step::finished, "", ""},  // a download, say
      {Step::restore, "", "none"},
      {Step::commit, kForeign, ""},
      {Step::started, "", ""},
      {Step::finished, "", ""},
      {Step::restore, "", "none"}}},
    // The first page has not committed when the program navigates; the new
    // load starts in another web process before the old one reports the
    // first load cancelled.
    {"AFirstLoadCancelledForAnotherLeavesTheOtherToCome",
     {{Step::ask, "", ""},
      {Step::started, "", ""},
      {Step::ask, "", ""},
      {Step::started, "", ""},
      {Step::finished, "replaced", ""},
      {Step::restore, "", "none"},
      {Step::commit, kOwn, ""},
      {Step::finished, "", ""},
      {Step::restore, "", "none"}}},
    // The cancelled load's end comes first, then the other's start.
    {"ALoadCancelledBeforeTheOtherStartsWaitsForIt",
     {{Step::ask, "", ""},
      {Step::started, "", ""},
      {Step::ask, "", ""},
      {Step::finished, "replaced", ""},
      {Step::restore, "", "none"},
      {Step::started, "", ""},
      {Step::finished, "", ""},  // it gave nothing either
      {Step::restore, "", "start"}}},
};

class WindowScriptsTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowScriptsTest, StepByStep) {
  WindowScripts scripts("main", own_page);
  int n = 0;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("step " + std::to_string(++n) + " (" + step.arg + ")");
    std::string got;
    switch (step.op) {
      case Step::commit:
        got = describe(scripts.committed(step.arg));
        break;
      case Step::start:
        got = describe(scripts.reported("start " + id(step.arg[0])));
        break;
      case Step::ready:
        got = describe(scripts.reported("ready " + id(step.arg[0])));
        break;
      case Step::eval: {
        auto steps = scripts.eval(step.arg);
        got = steps ? describe(*steps) : "error";
        break;
      }
      case Step::pin:
        got = describe(scripts.pin(step.arg));
        break;
      case Step::ask:
        scripts.load_asked();
        break;
      case Step::started:
        scripts.load_started();
        break;
      case Step::finished:
        scripts.load_finished(step.arg == "error"      ? WindowScripts::LoadEnd::error_page_follows
                              : step.arg == "replaced" ? WindowScripts::LoadEnd::replaced
                                                       : WindowScripts::LoadEnd::done);
        break;
      case Step::restore:
        switch (scripts.restore()) {
          case WindowScripts::Restore::none:
            got = "none";
            break;
          case WindowScripts::Restore::shown_page:
            got = "shown " + scripts.shown_url();
            break;
          case WindowScripts::Restore::start_page:
            got = "start";
            break;
        }
        break;
      case Step::unpin:
        scripts.unpin();
        break;
      case Step::overdue:
        scripts.load_overdue();
        break;
      case Step::own:
        got = scripts.own_load_asked() ? "asked" : "not asked";
        break;
      case Step::gone:
        scripts.process_gone();
        break;
    }
    EXPECT_EQ(got, step.expect);
    // The window asks for the start page that it is told to load.
    if (got.size() >= 4 && got.compare(got.size() - 4, 4, "load") == 0) scripts.load_asked();
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowScriptsTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WindowScripts, AtMostSixtyFourScriptsWaitAndTheErrorsNameTheWindow) {
  WindowScripts scripts("main", own_page);
  for (size_t i = 0; i < WindowScripts::kMaxWaiting; ++i) ASSERT_TRUE(scripts.eval("s"));
  auto refused = scripts.eval("s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "the page in the window 'main' is not ready for more scripts yet");
  (void)scripts.committed(kForeign);
  refused = scripts.eval("s");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "the window 'main' shows a page that is not its own");
}

}  // namespace
}  // namespace halvane::backend::gtk
