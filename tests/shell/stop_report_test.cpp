// The report of an engine that stops after its page was shown, in the
// moments where the page is not simply there: its page still loads (a live
// camera image that never completes); it reloads itself or is left for
// another page of the engine (the report stays on show); the web process
// ends (the page is loaded again, with the report); or the window goes to a
// page of another site (which never gets the report: the window's start
// page shows it). The real program's assembly (the page host, staged as the
// installation's program) with the fake engine, each case in a desktop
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

#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

constexpr uint16_t kResultPort = 9100;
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

// Sends, every time the page host's pump runs it, what the page shows: an id
// of the document, when it was made (ms since the epoch), its address and
// the text of the element "msg" (which the stop report makes).
const char* const kShowPage = R"JS((function () {
  if (!window.__shown) window.__shown = String(Math.random()).slice(2);
  var m = document.getElementById('msg');
  var text = window.__shown + ' ' + Math.floor(performance.timeOrigin) + ' ' + document.URL +
      '\n' + (m ? m.textContent : '');
  fetch('http://127.0.0.1:9100/result?page=' + encodeURIComponent(text), {cache: 'no-store'});
})();)JS";

// One reading of kShowPage.
struct Shown {
  std::string document;
  int64_t made_ms = 0;
  std::string url;
  std::string text;
};

Shown parse_shown(const std::string& value) {
  Shown shown;
  auto line = value.find('\n');
  std::istringstream head(value.substr(0, line));
  head >> shown.document >> shown.made_ms >> shown.url;
  if (line != std::string::npos) shown.text = value.substr(line + 1);
  return shown;
}

// Now, on the clock of the pages' times.
int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The first reading, from the `from`-th on, that `check` accepts.
std::optional<Shown> wait_shown(PageServer& pages, size_t from,
                                const std::function<bool(const Shown&)>& check) {
  std::optional<Shown> found;
  eventually([&] {
    auto all = pages.results("page");
    for (size_t i = from; i < all.size() && !found; ++i) {
      Shown shown = parse_shown(all[i]);
      if (check(shown)) found = std::move(shown);
    }
    return found.has_value();
  });
  return found;
}

constexpr const char* kEnginePage = "http://127.0.0.1:8765/";

bool on_engine_page(const Shown& shown) { return shown.url.rfind(kEnginePage, 0) == 0; }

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

// The request on which the fake engine stops.
void stop_engine() {
  auto stream = platform::tcp_connect_timeout(platform::Ipv4Endpoint::loopback(8765), 10s);
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(platform::tcp_write_all(*stream, "GET /quit HTTP/1.0\r\n\r\n"));
  std::string answer;
  (void)platform::tcp_read_to_end(*stream, answer, 4096);
}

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

Proc start_host(DesktopSession& s, const std::string& engine, const char* script = kReadPages) {
  s.set_env("FAKE_ENGINE_RUNS", engine);
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  return s.start({"--script", script}, {}, s.install() / "halvane-host");
}

std::string report_head(const DesktopSession& s) {
  return "Halvane stopped. The engine stopped (exit code: 3). Please close and open the app "
         "again, or contact support.\nLog: " +
         (s.data_dir() / "engine.log").string() + "\n\n";
}

// The whole stop report of the fake engine's first run, ended with code 3.
void expect_stop_report(const DesktopSession& s, const std::string& shown) {
  std::string head = report_head(s);
  EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
  std::string last = "engine run 1: exiting with 3";
  ASSERT_GE(shown.size(), head.size() + last.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last) << shown;
}

// A file of /proc, or nothing once its process has ended (reading it then
// fails, and the stream library throws).
std::string read_proc(const std::filesystem::path& path) {
  try {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return "";
  }
}

// The running web processes of the program `pid` (WebKit's, its children).
std::set<pid_t> web_processes(pid_t pid) {
  std::set<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // "<pid> (<comm>) <state> <ppid> ...": the name may hold spaces. A
    // process that ended meanwhile is not read.
    std::string stat = read_proc(entry.path() / "stat");
    auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != pid || state == "Z" ||
        stat.substr(open + 1, close - open - 1) != "WebKitWebProces") {
      continue;
    }
    found.insert(std::stoi(name));
  }
  return found;
}

// Kills the web processes of the program `pid`, as a crash or the system's
// memory killer would; returns how many.
int kill_web_processes(pid_t pid) {
  int killed = 0;
  for (pid_t web : web_processes(pid)) {
    if (::kill(web, SIGKILL) == 0) ++killed;
  }
  return killed;
}

TEST(StopReport, ReplacesAnEnginePageThatNeverFinishesLoading) {
  HeldServer camera(kCameraPort, "127.0.0.1",
                    "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n"
                    "\r\n\xff\xd8\xff\xe0",
                    true);
  PageServer results(kResultPort, {});
  ASSERT_TRUE(results.ok());
  DesktopSession s;
  Proc host = start_host(s, "exit=3 on=/quit camera=http://127.0.0.1:9101/live");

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
// (before the report is sent). Each time the window loads its page again,
// and the report shows in it.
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
  // The engine page has no "msg" of its own: a text is the report's.
  auto after = wait_shown(pages, killed_at, [&](const Shown& shown) {
    return shown.document != before && !shown.text.empty();
  });
  ASSERT_TRUE(after) << read_bytes(host.output);
  expect_stop_report(s, after->text);
}

INSTANTIATE_TEST_SUITE_P(Cases, WebProcessEnd, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "JustAsTheEngineEnds"
                                                         : "RightAfterTheReportShowed");
                         });

// The moments at which the page that the window loads again loses its web
// process, in turn.
struct ReloadCase {
  enum At {
    process_start,  // the new web process, as soon as it runs: once it told
                    // WebKit its process id (WebKit takes the whole program
                    // down with a web process that ends before that)
    request,        // the page is asked for: its load is provisional
    shown,          // its document is committed and asks for its first
                    // script, which never comes, so its DOM never gets ready
    error_page,     // the page's request is reset, and WebKit's error page
                    // for it comes up: `error_page_ms` after the reset
  };
  const char* name;
  std::vector<At> ends;
  int error_page_ms = 0;
};

void PrintTo(const ReloadCase& c, std::ostream* os) { *os << c.name; }

// Once the engine has ended: its address, whose page asks for a script of
// its own before its end (its DOM is not ready until the script came), and
// which kills the program's web processes at the case's moments.
class KillingEnginePage {
 public:
  KillingEnginePage(pid_t host, ReloadCase c)
      : host_(host),
        ends_(std::move(c.ends)),
        error_page_ms_(c.error_page_ms),
        peer_(
            8765, [this](platform::UniqueFd fd) { serve(std::move(fd)); }, 64, "127.0.0.1") {}

  bool done() {
    std::lock_guard lock(mutex_);
    return next_ == ends_.size();
  }
  // Follows the program's web processes from their start; called every
  // millisecond or so.
  void watch() {
    std::lock_guard lock(mutex_);
    follow();
  }
  // The next moment is a new web process (not one killed before) that runs.
  std::optional<pid_t> new_process_due() {
    std::lock_guard lock(mutex_);
    if (next_ == ends_.size() || ends_[next_] != ReloadCase::process_start) return std::nullopt;
    for (pid_t pid : follow()) {
      if (!killed_.count(pid)) return pid;
    }
    return std::nullopt;
  }
  bool error_page_due() {
    std::lock_guard lock(mutex_);
    return next_ < ends_.size() && ends_[next_] == ReloadCase::error_page;
  }
  // When the last kill was, in ms since the epoch.
  int64_t last_kill_ms() {
    std::lock_guard lock(mutex_);
    return last_kill_ms_;
  }
  // Kills the web processes (or only `only`) if `at` is the next moment;
  // false if it is not, or if there was none to kill.
  bool kill_at(ReloadCase::At at, std::optional<pid_t> only = std::nullopt) {
    std::lock_guard lock(mutex_);
    if (next_ == ends_.size() || ends_[next_] != at || !kill(only)) return false;
    ++next_;
    last_kill_ms_ = now_ms();
    return true;
  }
  // Kills the web processes that told their id, as a crash would.
  bool kill_now() {
    std::lock_guard lock(mutex_);
    return kill(std::nullopt);
  }

 private:
  void serve(platform::UniqueFd fd) {
    std::string head = read_head(fd.get());
    const std::string no_store = "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Type: ";
    if (head.rfind("GET /api/health ", 0) == 0) {
      send_all(fd.get(), "HTTP/1.0 404 Not Found\r\n\r\n");
    } else if (head.rfind("GET /shown.js ", 0) == 0) {
      if (!kill_at(ReloadCase::shown)) send_all(fd.get(), no_store + "text/javascript\r\n\r\n");
    } else if (error_page_due()) {
      close_with_reset(std::move(fd));
      std::this_thread::sleep_for(std::chrono::milliseconds(error_page_ms_));
      kill_at(ReloadCase::error_page);
    } else if (!kill_at(ReloadCase::request)) {
      send_all(fd.get(), no_store +
                             "text/html\r\n\r\n<!doctype html><title>engine</title><body>"
                             "<p>engine page</p><script src=\"/shown.js\"></script></body>");
    }
  }

  // A web process gets the socket on which it sends WebKit its process id
  // as its fourth argument, and closes it once it has done so; the number
  // may be taken again soon after, so the socket is known by what it was at
  // first sight, within a millisecond or so of the process's start (those
  // that ran before the engine ended are long past it). Returns those that
  // told their id.
  std::set<pid_t> follow() {
    std::set<pid_t> told;
    for (pid_t pid : web_processes(host_)) {
      std::string proc = "/proc/" + std::to_string(pid);
      auto [at, first] = processes_.try_emplace(pid);
      Followed& followed = at->second;
      std::error_code error;
      if (first) {
        std::istringstream in(read_proc(proc + "/cmdline"));
        std::vector<std::string> args;
        for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
        // Early in its exec a process has its new name but no arguments yet:
        // it is looked at again next time, not taken for one that told.
        if (args.size() < 4 && watching_) {
          processes_.erase(at);
          continue;
        }
        if (args.size() >= 4) followed.socket = proc + "/fd/" + args[3];
        followed.target = followed.socket.empty()
                              ? std::string()
                              : std::filesystem::read_symlink(followed.socket, error).string();
        followed.told = !watching_ || followed.target.empty();
      } else if (!followed.told) {
        followed.told = std::filesystem::read_symlink(followed.socket, error) != followed.target;
      }
      if (followed.told) told.insert(pid);
    }
    watching_ = true;
    return told;
  }

  bool kill(std::optional<pid_t> only) {
    bool killed = false;
    for (pid_t pid : only ? std::set<pid_t>{*only} : follow()) {
      if (::kill(pid, SIGKILL) == 0) killed = killed_.insert(pid).second || killed;
    }
    return killed;
  }

  struct Followed {
    std::string socket;
    std::string target;
    bool told = false;
  };

  pid_t host_;
  std::vector<ReloadCase::At> ends_;
  int error_page_ms_;
  std::mutex mutex_;
  size_t next_ = 0;
  std::set<pid_t> killed_;
  std::map<pid_t, Followed> processes_;
  bool watching_ = false;
  int64_t last_kill_ms_ = 0;
  LoopbackPeer peer_;  // last: its threads end before the rest goes
};

class ReloadedPageEnd : public ::testing::TestWithParam<ReloadCase> {};

// The report showed; then the web process is killed, and so is each new one
// that the window's loads bring, at the case's moments, before the report
// can get into the new document. Once they stop ending, the window shows
// its page again, with the report.
TEST_P(ReloadedPageEnd, StillEndsWithThePageAndTheReport) {
  PageServer pages(kResultPort, {});
  ASSERT_TRUE(pages.ok());
  DesktopSession s;
  Proc host = start_host(s, "exit=3 on=/quit", kShowPage);

  ASSERT_TRUE(wait_shown(pages, 0, on_engine_page)) << read_bytes(host.output);
  stop_engine();
  ASSERT_TRUE(wait_shown(pages, 0, [](const Shown& shown) {
    return shown.text.rfind("Halvane stopped.", 0) == 0;
  })) << read_bytes(host.output);
  // The engine has ended (its report shows): its address is the test's now.
  KillingEnginePage engine(host.pid, GetParam());
  ASSERT_TRUE(engine.kill_now());
  // A new web process is caught within a millisecond or so of its start.
  const auto limit = std::chrono::steady_clock::now() + 120s;
  while (!engine.done() && std::chrono::steady_clock::now() < limit) {
    engine.watch();
    if (auto pid = engine.new_process_due()) {
      engine.kill_at(ReloadCase::process_start, *pid);
    } else {
      std::this_thread::sleep_for(1ms);
    }
  }
  ASSERT_TRUE(engine.done()) << read_bytes(host.output);
  const int64_t last_kill_ms = engine.last_kill_ms();

  auto after = wait_shown(pages, 0, [&](const Shown& shown) {
    return shown.made_ms >= last_kill_ms && !shown.text.empty();
  });
  ASSERT_TRUE(after) << read_bytes(host.output);
  EXPECT_TRUE(on_engine_page(*after)) << after->url;
  expect_stop_report(s, after->text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReloadedPageEnd,
    ::testing::Values(ReloadCase{"TheNewProcessAsSoonAsItIsSeen", {ReloadCase::process_start}},
                      ReloadCase{"ThePageOnceItIsAskedFor", {ReloadCase::request}},
                      ReloadCase{"ThePageOnceItShows", {ReloadCase::shown}},
                      ReloadCase{"ThePageOnceItShowsThreeTimesInARow",
                                 {ReloadCase::shown, ReloadCase::shown, ReloadCase::shown}},
                      ReloadCase{"TheErrorPageAtOnce", {ReloadCase::error_page}, 0},
                      ReloadCase{"TheErrorPageAfter10Ms", {ReloadCase::error_page}, 10},
                      ReloadCase{"TheErrorPageAfter30Ms", {ReloadCase::error_page}, 30},
                      ReloadCase{"TheErrorPageAfter100Ms", {ReloadCase::error_page}, 100},
                      ReloadCase{
                          "EachMomentInTurn",
                          {ReloadCase::shown, ReloadCase::process_start, ReloadCase::request}}),
    [](const auto& info) { return std::string(info.param.name); });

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
