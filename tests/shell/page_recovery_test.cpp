// The window through web-process ends in a row, timed at the loads of the
// engine's address that fail, as they do while the engine is stopped or
// restarting: at the load's failure, at the commit of WebKit's error page
// for it (a web process that ends between the two leaves WebKit bringing no
// error page any more), or at random moments of a load. Whether the engine
// stopped (its report is kept, and shows) or runs (its page shows once it
// answers again), the window ends up with its page, read back from that
// page. And a page's own leave-page question after it stopped one of its own
// navigations is still put to the user. The real program's assembly (the
// page host) in a desktop session and network namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "page_watch.h"
#include "platform/unique_fd.h"
#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

using Clock = std::chrono::steady_clock;

// When an end comes.
enum class Moment {
  failure,  // as a load of the engine's address fails: the program is held
            // (as by a busy moment) from the failure until the web process
            // has ended, so that it learns of the end after the failure,
            // with WebKit's error page announced and not yet there
  commit,   // once WebKit's error page for it has committed (its first
            // reading), or, when none comes, as the next load fails
  random,   // 1 to 500 ms after a load's request or a new web process,
            // spread evenly over the orders of magnitude: as often within
            // the few ms in which the error page comes as later on
};

// How long the program is held at a failure: long enough for the web
// process to have reported it.
constexpr auto kHeld = 50ms;

struct EndsCase {
  std::string name;
  bool stopped;  // the engine stopped, its report kept; else an engine runs
  Moment moment;
  int ends;
};

void PrintTo(const EndsCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kStartPage = "halvane://localhost/index.html";
constexpr const char* kRunningPage = "engine page";

// The engine's page while an engine runs, with the text that the test reads
// back; it reloads itself once the test asks (the first load that fails).
const std::string kRunningHtml =
    std::string("<!doctype html><title>engine</title><body><p id=\"msg\">") + kRunningPage +
    "</p><script>\n"
    "  var poll = setInterval(function () {\n"
    "    fetch('/reload', {cache: 'no-store'}).then(function (r) { return r.text(); })\n"
    "        .then(function (t) {\n"
    "          if (t === '1' && poll !== null) {\n"
    "            clearInterval(poll);\n"
    "            poll = null;\n"
    "            location.reload();\n"
    "          }\n"
    "        }).catch(function () {});\n"
    "  }, 100);\n"
    "</script></body>";

std::string reply(const std::string& type, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nCache-Control: no-store\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The engine's address, served by the test, and the ends that it brings
// about. Its page loads fail (the connection is reset) until every end has
// come; a running engine then fails one more, as one that is back a moment
// later, and serves its page from then on. Ends are timed by its requests,
// by the readings of the pages and by new web processes, which the test
// thread hands it (watch()).
class EndingAddress {
 public:
  EndingAddress(const EndsCase& c, unsigned seed) : c_(c), random_(seed), peer_(make_peer()) {}

  bool done() {
    std::lock_guard lock(mutex_);
    return ended_ == c_.ends;
  }
  int64_t last_end_ms() {
    std::lock_guard lock(mutex_);
    return last_end_ms_;
  }
  std::string log() {
    std::lock_guard lock(mutex_);
    return log_.str();
  }
  // The loads of the program `host` fail from now on, and a running
  // engine's page reloads itself; the web processes seen now have long told
  // their id.
  void arm(pid_t host) {
    std::lock_guard lock(mutex_);
    processes_.emplace(host);
    host_ = host;
    processes_->follow();
    failing_ = true;
    reload_asked_ = !c_.stopped;
  }

  // The test thread's turn, every millisecond or so.
  void watch(PageServer& pages) {
    std::lock_guard lock(mutex_);
    if (!processes_) return;
    processes_->follow();
    if (ended_ == c_.ends) return;
    const Moment moment = moment_now();
    // The error page is the first new document that reads after the
    // failure: nothing else can come then. (Its own address reads as
    // about:blank, and its time of origin may be the failed load's.)
    auto readings = pages.results("page");
    for (; readings_seen_ < readings.size(); ++readings_seen_) {
      bool fresh = documents_.insert(parse_shown(readings[readings_seen_]).document).second;
      if (moment == Moment::commit && failed_ms_ && fresh) {
        end("at the error page's commit");
      }
    }
    if (moment == Moment::random) {
      if (!due_ && ended_ > 0) {
        if (processes_->new_one()) arm_random("a new web process");
      }
      if (due_ && Clock::now() >= *due_) {
        due_.reset();
        end("at a random moment");
      }
    }
  }

 private:
  std::unique_ptr<LoopbackPeer> make_peer() {
    return std::make_unique<LoopbackPeer>(
        8765, [this](platform::UniqueFd fd) { serve(std::move(fd)); }, 64, "127.0.0.1");
  }

  // Later ends of a stopped engine come with the window's loads of its start
  // page, which never fail: at random moments of them.
  Moment moment_now() const { return c_.stopped && ended_ > 0 ? Moment::random : c_.moment; }

  void serve(platform::UniqueFd fd) {
    std::string head = read_head(fd.get());
    std::lock_guard lock(mutex_);
    if (head.rfind("GET /api/health ", 0) == 0) {
      send_all(fd.get(), c_.stopped ? "HTTP/1.0 404 Not Found\r\n\r\n"
                                    : reply("application/json",
                                            R"({"ok":true,"version":"test","site":"test"})"));
      return;
    }
    if (head.rfind("GET /reload ", 0) == 0) {
      send_all(fd.get(), reply("text/plain", reload_asked_ ? "1" : "0"));
      reload_asked_ = false;
      return;
    }
    if (!failing_) {
      send_all(fd.get(), reply("text/html", kRunningHtml));
      return;
    }
    close_with_reset(std::move(fd));
    log_ << "+" << (now_ms() - started_ms_) << " ms: a load failed\n";
    if (ended_ == c_.ends) {
      failing_ = c_.stopped;
      return;
    }
    switch (moment_now()) {
      case Moment::failure:
        ::kill(host_, SIGSTOP);
        std::this_thread::sleep_for(kHeld);
        end("at the failure");
        ::kill(host_, SIGCONT);
        break;
      case Moment::commit:
        // No error page came for the load before: WebKit brings none.
        if (failed_ms_) {
          end("at the failure, as no error page came before");
        } else {
          failed_ms_ = now_ms();
        }
        break;
      case Moment::random:
        if (!due_ && ended_ == 0) arm_random("the first request");
        break;
    }
  }

  void arm_random(const char* after) {
    auto wait =
        static_cast<int>(std::exp(std::uniform_real_distribution<>(0, std::log(500))(random_)));
    due_ = Clock::now() + std::chrono::milliseconds(wait);
    log_ << "+" << (now_ms() - started_ms_) << " ms: an end due in " << wait << " ms, after "
         << after << "\n";
  }

  // Kills the web processes that told their id; an end counts only when
  // one was there to kill.
  void end(const char* what) {
    failed_ms_.reset();
    if (!processes_->kill()) {
      log_ << "+" << (now_ms() - started_ms_) << " ms: no web process to end " << what << "\n";
      return;
    }
    ++ended_;
    last_end_ms_ = now_ms();
    log_ << "+" << (last_end_ms_ - started_ms_) << " ms: end " << ended_ << " " << what << "\n";
  }

  const EndsCase c_;
  std::mutex mutex_;
  std::optional<WebProcesses> processes_;
  pid_t host_ = -1;
  std::mt19937 random_;
  const int64_t started_ms_ = now_ms();
  bool failing_ = false;
  bool reload_asked_ = false;
  int ended_ = 0;
  int64_t last_end_ms_ = 0;
  // A load failed, and its error page is awaited.
  std::optional<int64_t> failed_ms_;
  std::optional<Clock::time_point> due_;
  size_t readings_seen_ = 0;
  std::set<std::string> documents_;
  std::ostringstream log_;
  std::unique_ptr<LoopbackPeer> peer_;  // last: its threads end before the rest goes
};

// Binds the engine's port once the fake engine has let it go.
std::unique_ptr<EndingAddress> take_address(const EndsCase& c, unsigned seed) {
  std::unique_ptr<EndingAddress> address;
  eventually(
      [&] {
        try {
          address = std::make_unique<EndingAddress>(c, seed);
        } catch (const std::exception&) {
        }
        return address != nullptr;
      },
      10s);
  return address;
}

class WebProcessEnds : public ::testing::TestWithParam<EndsCase> {};

TEST_P(WebProcessEnds, StillEndWithThePage) {
  const EndsCase& c = GetParam();
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  PageServer pages(kResultPort, {});
  ASSERT_TRUE(pages.ok());
  DesktopSession s;
  std::unique_ptr<EndingAddress> address;
  Proc host;
  if (c.stopped) {
    // The engine's page reloads itself 1.5 s after it lost its engine: a
    // load of the engine's address while the report is kept.
    host = start_host(s, "exit=3 on=/quit lost=1500", kTellPage, 10);
    ASSERT_TRUE(wait_shown(pages, 0, on_engine_page)) << read_bytes(host.output);
    stop_engine();
    address = take_address(c, seed);
    ASSERT_TRUE(address) << "the engine's port stayed taken";
  } else {
    // An engine that already answers: the program shows it.
    address = std::make_unique<EndingAddress>(c, seed);
    host = start_host(s, "serve=none", kTellPage, 10);
    ASSERT_TRUE(wait_shown(pages, 0, [](const Shown& shown) {
      return on_engine_page(shown) && shown.text == kRunningPage;
    })) << read_bytes(host.output);
  }
  address->arm(host.pid);

  const auto limit = Clock::now() + 120s;
  while (!address->done() && Clock::now() < limit) {
    address->watch(pages);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(address->done()) << address->log() << read_bytes(host.output);
  const int64_t last_end_ms = address->last_end_ms();

  if (c.stopped) {
    auto after = wait_shown(pages, 0, [&](const Shown& shown) {
      return shown.made_ms >= last_end_ms && shown.text.rfind("Halvane stopped.", 0) == 0;
    });
    ASSERT_TRUE(after) << address->log() << read_bytes(host.output);
    EXPECT_EQ(after->url, kStartPage);
    expect_stop_report(s, after->text);
  } else {
    // WebKit's error page for the load that still failed, if WebKit brings
    // one, and the engine's page once the window loads it again: a page
    // shows after the last end either way.
    auto after =
        wait_shown(pages, 0, [&](const Shown& shown) { return shown.made_ms >= last_end_ms; });
    ASSERT_TRUE(after) << address->log() << read_bytes(host.output);
    EXPECT_TRUE(after->url == "about:blank" ||
                (on_engine_page(*after) && after->text == kRunningPage))
        << after->url << " " << after->text;
  }
}

std::vector<EndsCase> ends_cases() {
  std::vector<EndsCase> cases;
  for (bool stopped : {true, false}) {
    for (auto [moment, what] : {std::pair{Moment::failure, "AtTheFailure"},
                                std::pair{Moment::commit, "AtTheErrorPagesCommit"},
                                std::pair{Moment::random, "AtRandom"}}) {
      for (int ends : {2, 3, 5}) {
        cases.push_back(EndsCase{std::string(stopped ? "EngineStopped" : "EngineRuns") +
                                     std::to_string(ends) + "Ends" + what,
                                 stopped, moment, ends});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, WebProcessEnds, ::testing::ValuesIn(ends_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace halvane::test

namespace halvane::test {
namespace {

// An engine that answers at the engine's address, records what its pages
// ask for, and holds a request for "/held" until it goes.
class RecordingEngine {
 public:
  explicit RecordingEngine(std::string page)
      : page_(std::move(page)),
        peer_(std::make_unique<LoopbackPeer>(
            8765, [this](platform::UniqueFd fd) { serve(std::move(fd)); }, 64, "127.0.0.1")) {}
  ~RecordingEngine() {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    peer_.reset();
  }
  bool asked_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const auto& p : paths_) {
      if (p == path) return true;
    }
    return false;
  }

 private:
  void serve(platform::UniqueFd fd) {
    std::string head = read_head(fd.get());
    auto space = head.find(' '), end = head.find(' ', space + 1);
    std::string path = head.substr(space + 1, end - space - 1);
    std::unique_lock lock(mutex_);
    paths_.push_back(path);
    if (path == "/api/health") {
      send_all(fd.get(),
               reply("application/json", R"({"ok":true,"version":"test","site":"test"})"));
    } else if (path == "/held") {
      changed_.wait(lock, [&] { return closing_; });
    } else if (path.rfind("/told", 0) == 0) {
      send_all(fd.get(), reply("text/plain", ""));
    } else {
      send_all(fd.get(), reply("text/html", page_));
    }
  }
  std::string page_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool closing_ = false;
  std::vector<std::string> paths_;
  std::unique_ptr<LoopbackPeer> peer_;
};

// Its background, and the same dimmed behind a question that WebKit puts
// to the user over the page.
constexpr const char* kGreen = "#00ff00";

// A page that stopped one of its own navigations, and then asks before it
// is left, has that question put to the user; "Stay on Page" keeps it.
TEST(LeaveQuestion, APageThatStoppedItsOwnNavigationStillAsksTheUser) {
  RecordingEngine engine(
      std::string("<!doctype html><title>engine</title><body style=\"margin:0;background:") +
      kGreen +
      "\"><p id=\"msg\">engine page</p><script>\n"
      "  var tell = function (what) { fetch('/told?' + what, {cache: 'no-store'}); };\n"
      "  addEventListener('click', function () {\n"
      "    location.href = '/held';\n"
      "    setTimeout(function () {\n"
      "      window.stop();\n"
      "      addEventListener('beforeunload', function (event) {\n"
      "        event.preventDefault();\n"
      "        event.returnValue = 'stay';\n"
      "      });\n"
      "      tell('stopped');\n"
      "      setTimeout(function () {\n"
      "        location.href = '/next';\n"
      "        setTimeout(function () { tell('stayed'); }, 500);\n"
      "      }, 300);\n"
      "    }, 500);\n"
      "  }, {once: true});\n"
      "</script></body>");
  PageServer pages(kResultPort, {});
  ASSERT_TRUE(pages.ok());
  DesktopSession s;
  Proc host = start_host(s, "serve=none", kTellPage);
  ASSERT_TRUE(wait_shown(pages, 0, [](const Shown& shown) { return shown.text == kRunningPage; }))
      << read_bytes(host.output);
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] { return !(shown = s.windows(host.pid, true)).empty(); }));
  const std::string window = shown[0];
  ASSERT_TRUE(eventually([&] { return s.pixel(window, 5, 500) == kGreen; }));

  // WebKit asks only a page that the user has used.
  s.run({"xdotool", "mousemove", "--window", window, "300", "300", "click", "1"});
  ASSERT_TRUE(eventually([&] { return engine.asked_for("/told?stopped"); }))
      << read_bytes(host.output);
  // Put to the user, the question dims the page; answered by the program,
  // the page goes on to its next address.
  ASSERT_TRUE(
      eventually([&] { return engine.asked_for("/next") || s.pixel(window, 5, 500) != kGreen; }));
  EXPECT_FALSE(engine.asked_for("/next"));
  s.run({"xdotool", "key", "Escape"});
  EXPECT_TRUE(eventually([&] { return engine.asked_for("/told?stayed"); }));
  EXPECT_TRUE(eventually([&] { return s.pixel(window, 5, 500) == kGreen; }));
  EXPECT_FALSE(engine.asked_for("/next"));
}

}  // namespace
}  // namespace halvane::test
