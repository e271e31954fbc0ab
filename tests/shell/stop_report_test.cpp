// The report of an engine that stops after its page was shown, in the
// moments where the page is not simply there: its page still loads (a live
// camera image that never completes); it reloads itself or is left for
// another page of the engine (the report stays on show); the web process
// ends (the window loads a page again: once the report is kept, its start
// page, which shows the report); or the window goes to a page of another
// site (which never gets the report: the window's start page shows it).
// What follows many ends in a row is in page_recovery_test.cpp. The real program's assembly (the
// page host, staged as the installation's program) with the fake engine, each case in a desktop
// session and network namespace of its own; what a page shows is read back
// from that page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "page_watch.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

constexpr uint16_t kCameraPort = 9101;
constexpr uint16_t kForeignPort = 9102;
// A port of the engine's range where the engine does not run.
constexpr uint16_t kOtherEnginePort = 8766;

// Sends the stop report wherever a page shows one, with the page's host, and
// the text of the foreign page once it has loaded.
const char* const kReadPages = R"JS((function () {
  var send = function (name, value) {
    fetch('http://127.0.0.1:9100/result?' + name + '=' + encodeURIComponent(value));
  };
  var m = document.getElementById('msg');
  if (m && m.textContent.indexOf('Halvane stopped.') === 0 && !window.__report_sent) {
    window.__report_sent = true;
    send('report', location.host + ' ' + m.textContent);
  }
  if (location.host === '127.0.0.1:9102' && document.readyState === 'complete' &&
      !window.__foreign_sent) {
    window.__foreign_sent = true;
    send('foreign', document.body.textContent);
  }
})();)JS";

// A server that holds what it was asked for until the test lets it go.
class HeldServer {
 public:
  // `answer` is sent at once for a request; the connection then stays open
  // until release() when `hold_open`, else `answer` waits for release().
  HeldServer(uint16_t port, const char* address, std::string answer, bool hold_open)
      : answer_(std::move(answer)),
        hold_open_(hold_open),
        peer_(
            port, [this](platform::UniqueFd fd) { serve(std::move(fd)); }, 16, address) {}
  ~HeldServer() { release(); }

  bool wait_for_request() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return requested_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // What the page sent to "/result?leak=...", in order.
  std::vector<std::string> leaks() {
    std::lock_guard lock(mutex_);
    return leaks_;
  }
  bool wait_for_leak() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 120s, [&] { return !leaks_.empty(); });
  }

 private:
  void serve(platform::UniqueFd fd) {
    std::string head = read_head(fd.get());
    if (head.rfind("GET /api/health ", 0) == 0) {
      // The supervisor looks for an engine on every port of the engine's
      // range: this is none.
      send_all(fd.get(), "HTTP/1.0 404 Not Found\r\n\r\n");
    } else if (head.rfind("GET /result?leak=", 0) == 0) {
      std::lock_guard lock(mutex_);
      leaks_.push_back(head.substr(17, head.find(' ', 17) - 17));
      changed_.notify_all();
    } else {
      std::unique_lock lock(mutex_);
      requested_ = true;
      changed_.notify_all();
      if (hold_open_) {
        send_all(fd.get(), answer_);
        changed_.wait(lock, [&] { return released_; });
      } else {
        changed_.wait(lock, [&] { return released_; });
        send_all(fd.get(), answer_);
      }
    }
  }

  std::string answer_;
  bool hold_open_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
  bool released_ = false;
  std::vector<std::string> leaks_;
  LoopbackPeer peer_;  // last: its threads end before the rest goes
};

// The threads of `pid` that wait in a timed sleep: the supervisor between
// its once-a-second checks, and the page host's script pump.
std::set<std::string> timed_sleepers(pid_t pid) {
  std::set<std::string> found;
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    in >> number;
    if (number == SYS_clock_nanosleep || number == SYS_nanosleep) {
      found.insert(task.path().filename().string());
    }
  }
  return found;
}

// Stops the engine, and waits until the supervisor has ended, its report
// handed to the window: a page that is being left shows nothing, and sends
// nothing, that would tell.
void stop_engine_and_wait_for_the_report(const Proc& host) {
  std::set<std::string> sleepers;
  ASSERT_TRUE(eventually([&] { return (sleepers = timed_sleepers(host.pid)).size() >= 2; }));
  stop_engine();
  ASSERT_TRUE(eventually([&] {
    for (const auto& tid : sleepers) {
      if (!std::filesystem::exists("/proc/" + std::to_string(host.pid) + "/task/" + tid)) {
        return true;
      }
    }
    return false;
  })) << read_bytes(host.output);
}

TEST(StopReport, ReplacesAnEnginePageThatNeverFinishesLoading) {
  HeldServer camera(kCameraPort, "127.0.0.1",
                    "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n"
                    "\r\n\xff\xd8\xff\xe0",
                    true);
  PageServer results(kResultPort, {});
  ASSERT_TRUE(results.ok());
  DesktopSession s;
  Proc host = start_host(s, "exit=3 on=/quit camera=http://127.0.0.1:9101/live", kReadPages);

  ASSERT_TRUE(camera.wait_for_request()) << read_bytes(host.output);
  stop_engine();
  auto report = results.wait_for_result("report", 120s);
  ASSERT_TRUE(report) << read_bytes(host.output);
  const std::string host_name = "127.0.0.1:8765 ";
  EXPECT_EQ(report->substr(0, host_name.size()), host_name) << *report;
  expect_stop_report(s, report->substr(host_name.size()));
}

// What the engine's page does around the engine's end.
struct KeptCase {
  const char* name;
  const char* engine;  // FAKE_ENGINE_RUNS
  // The engine page that shows when the engine ends.
  const char* page;
  // The page goes to another address of the engine's range, which holds it
  // until the report has been sent, and then fails it: before the engine's
  // end (the navigation is under way at the end), or after it.
  enum { none, before_end, after_end } held;
};

void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptStopReport : public ::testing::TestWithParam<KeptCase> {};

// Whatever document the window holds 10 s after the engine's end shows the
// report, and it was made after the end.
TEST_P(KeptStopReport, StillShowsTenSecondsAfterTheEngineEnded) {
  const KeptCase& c = GetParam();
  std::optional<HeldServer> held;
  if (c.held != KeptCase::none) held.emplace(kOtherEnginePort, "127.0.0.1", "", false);
  PageServer pages(kResultPort, {});
  ASSERT_TRUE(pages.ok());
  DesktopSession s;
  Proc host = start_host(s, c.engine, kShowPage);

  if (c.held == KeptCase::before_end) {
    // The page being left sends nothing any more: it may never be read.
    ASSERT_TRUE(held->wait_for_request()) << read_bytes(host.output);
  } else {
    ASSERT_TRUE(wait_shown(pages, 0, [&](const Shown& shown) {
      return shown.url.rfind(c.page, 0) == 0;
    })) << read_bytes(host.output);
  }
  const int64_t stopped_ms = now_ms();
  stop_engine_and_wait_for_the_report(host);
  if (held) {
    ASSERT_TRUE(held->wait_for_request());
    held->release();
  }
  std::this_thread::sleep_for(10s);
  auto shown = wait_shown(pages, pages.results("page").size(), [](const Shown&) { return true; });
  ASSERT_TRUE(shown) << read_bytes(host.output);
  EXPECT_GE(shown->made_ms, stopped_ms) << shown->url;
  expect_stop_report(s, shown->text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptStopReport,
    ::testing::Values(
        KeptCase{"AnEnginePageThatReloadsItself", "exit=3 on=/quit lost=1500", kEnginePage,
                 KeptCase::none},
        KeptCase{"ANavigationUnderWayAtTheEnd", "exit=3 on=/quit leave=http://127.0.0.1:8766/next",
                 kEnginePage, KeptCase::before_end},
        KeptCase{"ANavigationThatStartsJustAfter",
                 "exit=3 on=/quit lost=300 lost_to=http://127.0.0.1:8766/next", kEnginePage,
                 KeptCase::after_end},
        KeptCase{"AStepBackInTheHistory",
                 "exit=3 on=/quit leave=http://127.0.0.1:8765/?second lost=1500 lost_to=back",
                 "http://127.0.0.1:8765/?second", KeptCase::none}),
    [](const auto& info) { return std::string(info.param.name); });

class WebProcessEnd : public ::testing::TestWithParam<bool> {};

// The web process is killed while the engine page shows, and again at the
// engine's end: right after the report showed, or just as the engine ends
// (before the report is sent). Each time the window loads a page again, and
// the report shows in it: once the report is kept, that page is the start
// page, whatever became of the engine's address.
TEST_P(WebProcessEnd, ThePageLoadsAgainAndTheReportShowsThere) {
  const bool at_the_end = GetParam();
  PageServer pages(kResultPort, {});
  ASSERT_TRUE(pages.ok());
  DesktopSession s;
  Proc host = start_host(s, "exit=3 on=/quit", kShowPage);

  auto first = wait_shown(pages, 0, on_engine_page);
  ASSERT_TRUE(first) << read_bytes(host.output);
  size_t killed_at = pages.results("page").size();
  ASSERT_GT(kill_web_processes(host.pid), 0);
  auto again = wait_shown(pages, killed_at, [&](const Shown& shown) {
    return on_engine_page(shown) && shown.document != first->document;
  });
  ASSERT_TRUE(again) << read_bytes(host.output);

  stop_engine();
  std::string before = again->document;
  if (!at_the_end) {
    auto reported = wait_shown(pages, killed_at, [](const Shown& shown) {
      return shown.text.rfind("Halvane stopped.", 0) == 0;
    });
    ASSERT_TRUE(reported) << read_bytes(host.output);
    before = reported->document;
  }
  killed_at = pages.results("page").size();
  ASSERT_GT(kill_web_processes(host.pid), 0);
  auto after = wait_shown(pages, killed_at, [&](const Shown& shown) {
    return shown.document != before && shown.text.rfind("Halvane stopped.", 0) == 0;
  });
  ASSERT_TRUE(after) << read_bytes(host.output);
  expect_stop_report(s, after->text);
  if (!at_the_end) {
    EXPECT_EQ(after->url, "halvane://localhost/index.html");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WebProcessEnd, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "JustAsTheEngineEnds"
                                                         : "RightAfterTheReportShowed");
                         });

// When the engine ends while the window is on a page of another site.
struct ForeignCase {
  const char* name;
  bool while_it_loads;  // else once it shows
  // The page asks before it is left ("beforeunload"), and has been clicked,
  // without which WebKit does not ask. A question put to the user would
  // hold the start page back until answered, and no one answers it here.
  bool asks_before_leaving;
};

void PrintTo(const ForeignCase& c, std::ostream* os) { *os << c.name; }

class ForeignPage : public ::testing::TestWithParam<ForeignCase> {};

// The engine page goes on to a page of another site, and the engine ends
// while the window still waits for that page or once it shows. No request
// of that page, nor its text at any moment up to its end, holds the report
// (nor does a script of ours run there: the pump never reads it); the
// window goes back to its start page and shows the report there, without
// asking the user whether to leave a page that would ask.
TEST_P(ForeignPage, NeverGetsTheReportWhichTheStartPageShows) {
  const ForeignCase& c = GetParam();
  HeldServer foreign(
      kForeignPort, "127.0.0.1",
      "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
      "<!doctype html><title>foreign</title><body><p>foreign page</p><script>\n"
      "  var tell = function (what) {\n"
      "    fetch('/result?leak=' + encodeURIComponent(what || document.body.textContent),\n"
      "          {keepalive: true});\n"
      "  };\n"
      "  new MutationObserver(function () { tell(); }).observe(document.body,\n"
      "      {childList: true, subtree: true, characterData: true});\n"
      "  addEventListener('load', function () { tell(); });\n"
      "  addEventListener('pagehide', function () { tell(); });\n"
      "  addEventListener('click', function () { tell('clicked'); });\n"
      "  if (location.search === '?asks') {\n"
      "    addEventListener('beforeunload', function (event) {\n"
      "      event.preventDefault();\n"
      "      event.returnValue = 'stay';\n"
      "    });\n"
      "  }\n"
      "  tell();\n"
      "</script></body>",
      false);
  if (!c.while_it_loads) foreign.release();
  PageServer pages(kResultPort, {});
  ASSERT_TRUE(pages.ok());
  DesktopSession s;
  Proc host = start_host(s,
                         std::string("exit=3 on=/quit leave=http://127.0.0.1:9102/slow") +
                             (c.asks_before_leaving ? "?asks" : ""),
                         kShowPage);

  auto told = [&](const std::string& what) {
    return eventually([&] {
      for (const auto& leak : foreign.leaks()) {
        if (leak.find(what) != std::string::npos) return true;
      }
      return false;
    });
  };
  int64_t stopped_ms = 0;
  if (c.while_it_loads) {
    // The engine stops while the window waits for the foreign page; the
    // page is let go once the supervisor has ended, its report sent.
    ASSERT_TRUE(foreign.wait_for_request()) << read_bytes(host.output);
    stopped_ms = now_ms();
    stop_engine_and_wait_for_the_report(host);
    foreign.release();
  } else {
    ASSERT_TRUE(told("foreign")) << read_bytes(host.output);
    if (c.asks_before_leaving) {
      std::vector<std::string> shown;
      ASSERT_TRUE(eventually([&] { return !(shown = s.windows(host.pid, true)).empty(); }));
      s.run({"xdotool", "mousemove", "--window", shown[0], "300", "300", "click", "1"});
      ASSERT_TRUE(told("clicked")) << read_bytes(host.output);
    }
    stopped_ms = now_ms();
    stop_engine();
  }

  // The start page that the window went back to.
  auto shown = wait_shown(pages, 0, [&](const Shown& shown) {
    return shown.url.rfind("halvane://localhost/", 0) == 0 && shown.made_ms >= stopped_ms;
  });
  EXPECT_TRUE(shown) << read_bytes(host.output);
  if (shown) {
    EXPECT_EQ(shown->url, "halvane://localhost/index.html");
    expect_stop_report(s, shown->text);
  }
  // A page that the window leaves at once may never get to send its text;
  // one that showed did so before the engine's end.
  bool seen = false;
  for (const auto& leak : foreign.leaks()) {
    EXPECT_EQ(leak.find("Halvane"), std::string::npos) << leak;
    seen = seen || leak.find("foreign") != std::string::npos;
  }
  EXPECT_TRUE(seen || c.while_it_loads);
  for (const auto& page : pages.results("page")) {
    EXPECT_EQ(parse_shown(page).url.find("9102"), std::string::npos) << page;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ForeignPage,
                         ::testing::Values(ForeignCase{"WhileItLoads", true, false},
                                           ForeignCase{"OnceItShows", false, false},
                                           ForeignCase{"OnceItShowsAndAsksBeforeItIsLeft", false,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvane::test
