// The report of an engine that stops after its page was shown, in the two
// moments where the page is not simply there: its page still loads (a live
// camera image that never completes), or it is being left for a slow page
// of another site. The real program's assembly (the page host, staged as the
// installation's program) with the fake engine, each case in a desktop
// session and network namespace of its own; what a page shows is read back
// from that page.
#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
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
    if (head.rfind("GET /result?leak=", 0) == 0) {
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

Proc start_host(DesktopSession& s, const std::string& engine) {
  s.set_env("FAKE_ENGINE_RUNS", engine);
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  return s.start({"--script", kReadPages}, {}, s.install() / "halvane-host");
}

std::string report_head(const DesktopSession& s) {
  return "127.0.0.1:8765 Halvane stopped. The engine stopped (exit code: 3). Please close and "
         "open the app again, or contact support.\nLog: " +
         (s.data_dir() / "engine.log").string() + "\n\n";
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
  std::string head = report_head(s);
  EXPECT_EQ(report->substr(0, head.size()), head) << *report;
  std::string last = "engine run 1: exiting with 3";
  ASSERT_GE(report->size(), last.size());
  EXPECT_EQ(report->substr(report->size() - last.size()), last) << *report;
}

TEST(StopReport, NeverReachesAForeignPageThatTheEnginePageWentTo) {
  HeldServer foreign(kForeignPort, "127.0.0.1",
                     "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n"
                     "<!doctype html><title>foreign</title><body><p>foreign page</p><script>\n"
                     "  var tell = function () {\n"
                     "    fetch('/result?leak=' + encodeURIComponent(document.body.textContent));\n"
                     "  };\n"
                     "  new MutationObserver(tell).observe(document.body,\n"
                     "      {childList: true, subtree: true, characterData: true});\n"
                     "  addEventListener('load', tell);\n"
                     "</script></body>",
                     false);
  PageServer results(kResultPort, {});
  ASSERT_TRUE(results.ok());
  DesktopSession s;
  Proc host = start_host(s, "exit=3 on=/quit leave=http://127.0.0.1:9102/slow");

  // The engine stops while the window waits for the foreign page; the page
  // that is being left neither paints nor sends anything any more, so the
  // foreign page is let go once the supervisor has ended, its report sent.
  ASSERT_TRUE(foreign.wait_for_request()) << read_bytes(host.output);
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

  foreign.release();
  auto text = results.wait_for_result("foreign", 120s);
  ASSERT_TRUE(text) << read_bytes(host.output);
  EXPECT_NE(text->find("foreign page"), std::string::npos) << *text;
  EXPECT_EQ(text->find("Halvane"), std::string::npos) << *text;
  ASSERT_TRUE(foreign.wait_for_leak());
  for (const auto& leak : foreign.leaks()) {
    EXPECT_EQ(leak.find("Halvane"), std::string::npos) << leak;
  }
}

}  // namespace
}  // namespace halvane::test
