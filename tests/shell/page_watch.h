// What the end-to-end tests of the page host see of its window: the pages
// it shows, read back from each page by a script of the test, and WebKit's
// web processes, which a test ends as a crash or the system's memory killer
// would. Also the engine's end and the stop report that follows it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {

// Where the tests' page scripts send what they read.
inline constexpr uint16_t kResultPort = 9100;

// Sends, every time the page host's pump runs it, what the page shows: an id
// of the document, when it was made (ms since the epoch), its address and
// the text of the element "msg" (which the stop report makes).
extern const char* const kShowPage;
// The same reading, sent only when it is new: once for each document, and
// again whenever the text of "msg" changes. For a pump that runs often.
extern const char* const kTellPage;

// One reading of kShowPage or kTellPage.
struct Shown {
  std::string document;
  int64_t made_ms = 0;
  std::string url;
  std::string text;
};

Shown parse_shown(const std::string& value);

// Now, on the clock of the pages' times.
int64_t now_ms();

// The first reading, from the `from`-th on, that `check` accepts.
std::optional<Shown> wait_shown(PageServer& pages, size_t from,
                                const std::function<bool(const Shown&)>& check);

inline constexpr const char* kEnginePage = "http://127.0.0.1:8765/";
inline bool on_engine_page(const Shown& shown) { return shown.url.rfind(kEnginePage, 0) == 0; }

// Starts the page host as the installation's program, with the fake engine
// running as `engine` (FAKE_ENGINE_RUNS) says and `script` pumped into its
// window every `every_ms`.
Proc start_host(DesktopSession& s, const std::string& engine, const char* script,
                int every_ms = 200);

// The request on which the fake engine stops.
void stop_engine();

// The whole stop report of the fake engine's first run, ended with code 3.
std::string report_head(const DesktopSession& s);
void expect_stop_report(const DesktopSession& s, const std::string& shown);

// The running web processes of the program `pid` (WebKit's, its children).
std::set<pid_t> web_processes(pid_t pid);
// Kills them, as a crash or the system's memory killer would; returns how
// many. Only for processes long past their start: see WebProcesses.
int kill_web_processes(pid_t pid);

// Follows the web processes of the program `pid` from their start, so that
// only those that have told WebKit their process id are ever killed: WebKit
// takes the whole program down with a web process that ends before that.
// Not thread-safe: its owner guards it.
class WebProcesses {
 public:
  explicit WebProcesses(pid_t host) : host_(host) {}

  // Looks at them again; to be called every millisecond or so, so that a
  // new one is seen within a millisecond or so of its start. Returns those
  // that told their id (the ones seen at the first call count as such).
  std::set<pid_t> follow();
  // One that told its id and was never killed, if any.
  std::optional<pid_t> new_one();
  // Kills those that told their id (or only `only`); false when none was
  // killed.
  bool kill(std::optional<pid_t> only = std::nullopt);

 private:
  struct Followed {
    std::string socket;
    std::string target;
    bool told = false;
  };

  pid_t host_;
  std::map<pid_t, Followed> processes_;
  std::set<pid_t> killed_;
  bool watching_ = false;
};

}  // namespace halvane::test
