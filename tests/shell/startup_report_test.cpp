// Start-up failures that come before the splash page has finished loading
// still reach its status line, and stay there when the page is loaded again:
// the real program's assembly (the page host, staged as the installation's
// program), each failure in a desktop session and network namespace of its
// own, and the text of `msg` read back from the page itself.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <sstream>
#include <vector>

#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

// Reports the status line once it holds a start-up report.
const char* const kReadStatus = R"JS((function () {
  var m = document.getElementById('msg');
  if (window.__status_read || !m || !window.__HALVANE__) return;
  if (m.textContent.indexOf('Halvane could not start.') !== 0) return;
  window.__status_read = true;
  window.__HALVANE__.core.invoke('report', {msg: m.textContent});
})();)JS";

// Once the status line holds a start-up report, loads the page again, and
// reports the status line of the page loaded again.
const char* const kReloadAndReadStatus = R"JS((function () {
  var m = document.getElementById('msg');
  if (window.__status_read || !m || !window.__HALVANE__) return;
  if (m.textContent.indexOf('Halvane could not start.') !== 0) return;
  window.__status_read = true;
  if (location.hash !== '#again') {
    location.hash = 'again';
    location.reload();
    return;
  }
  window.__HALVANE__.core.invoke('report', {msg: m.textContent, url: location.href});
})();)JS";

// Listeners on every port of the engine range that answer as something else.
struct ForeignListeners {
  ForeignListeners() {
    for (uint16_t port = 8765; port <= 8774; ++port) {
      ports.push_back(
          std::make_unique<LoopbackListener>(port, "HTTP/1.0 404 Not Found\r\n\r\nnot an engine"));
    }
  }
  std::vector<std::unique_ptr<LoopbackListener>> ports;
};

// The last 15 lines of the data folder's engine.log, as the report shows them.
std::string log_tail(const DesktopSession& s) {
  std::istringstream in(read_bytes(s.data_dir() / "engine.log"));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string tail;
  for (size_t i = lines.size() > 15 ? lines.size() - 15 : 0; i < lines.size(); ++i) {
    tail += (tail.empty() ? "" : "\n") + lines[i];
  }
  return tail;
}

struct EarlyFailure {
  const char* name;
  // FAKE_ENGINE_RUNS; "" for none. An engine that is to end during the wait
  // must never answer: one probe that finds it healthy before it ends shows
  // the engine instead, and its end is then a stop after the start.
  const char* engine_runs;
  bool remove_engine;
  bool hold_ports;
  const char* message_start;  // the message up to any system text
  const char* message_end;
};

void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.name; }

class EarlyStartupFailure : public ::testing::TestWithParam<EarlyFailure> {};

// The first line "REPORT <json>" of the page host, once it said one.
Json first_report(const Proc& host) {
  std::string line;
  EXPECT_TRUE(eventually([&] {
    std::string out = read_bytes(host.output);
    auto at = out.find("REPORT ");
    if (at == std::string::npos) return false;
    line = out.substr(at + 7, out.find('\n', at) - at - 7);
    return true;
  })) << read_bytes(host.output);
  return line.empty() ? Json::object() : Json::parse(line);
}

TEST_P(EarlyStartupFailure, ShowsItsReportInTheSplashPage) {
  const EarlyFailure& c = GetParam();
  if (*c.engine_runs) ::setenv("FAKE_ENGINE_RUNS", c.engine_runs, 1);
  DesktopSession s;
  if (c.remove_engine) std::filesystem::remove(s.install() / "engine/halvane-engine");
  std::optional<ForeignListeners> ports;
  if (c.hold_ports) ports.emplace();
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  Proc host = s.start({"--script", kReadStatus}, {}, s.install() / "halvane-host");

  Json report = first_report(host);
  ASSERT_TRUE(report.contains("msg"));
  std::string shown = report["msg"];

  std::string head = std::string("Halvane could not start. ") + c.message_start;
  std::string rest = std::string(c.message_end) +
                     " Please restart the app or contact support.\nLog: " +
                     (s.data_dir() / "engine.log").string() + "\n\n" + log_tail(s);
  EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
  ASSERT_GE(shown.size(), head.size() + rest.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - rest.size()), rest) << shown;
  if (std::string(c.message_start) != "The engine could not be started (") {
    EXPECT_EQ(shown.size(), head.size() + rest.size()) << shown;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyStartupFailure,
    ::testing::Values(
        EarlyFailure{"EngineMissing", "", true, false, "The engine could not be started (", ")."},
        EarlyFailure{"EngineEndsWithCode3", "serve=none exit=3", false, false,
                     "The engine stopped (exit code: 3).", ""},
        EarlyFailure{"EngineEndsWithCode75DuringTheWait", "serve=none exit=75", false, false,
                     "The engine stopped (exit code: 75).", ""},
        EarlyFailure{"EveryPortHeldByAnotherProgram", "", false, true,
                     "Other programs on this PC use all of Halvane's ports (8765-8774).", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartupReport, StaysWhenTheSplashPageIsLoadedAgain) {
  DesktopSession s;
  std::filesystem::remove(s.install() / "engine/halvane-engine");
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  Proc host = s.start({"--script", kReloadAndReadStatus}, {}, s.install() / "halvane-host");

  Json report = first_report(host);
  ASSERT_TRUE(report.contains("msg"));
  EXPECT_EQ(report["url"], "halvane://localhost/index.html#again");
  std::string shown = report["msg"];
  std::string head = "Halvane could not start. The engine could not be started (";
  std::string end = "). Please restart the app or contact support.\nLog: " +
                    (s.data_dir() / "engine.log").string() + "\n\n" + log_tail(s);
  EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
  ASSERT_GE(shown.size(), head.size() + end.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - end.size()), end) << shown;
}

}  // namespace
}  // namespace halvane::test
