#include "page_watch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace halvane::test {

const char* const kShowPage = R"JS((function () {
  if (!window.__shown) window.__shown = String(Math.random()).slice(2);
  var m = document.getElementById('msg');
  var text = window.__shown + ' ' + Math.floor(performance.timeOrigin) + ' ' + document.URL +
      '\n' + (m ? m.textContent : '');
  fetch('http://127.0.0.1:9100/result?page=' + encodeURIComponent(text), {cache: 'no-store'});
})();)JS";

const char* const kTellPage = R"JS((function () {
  if (!window.__shown) window.__shown = String(Math.random()).slice(2);
  var m = document.getElementById('msg');
  var text = window.__shown + ' ' + Math.floor(performance.timeOrigin) + ' ' + document.URL +
      '\n' + (m ? m.textContent : '');
  if (window.__told === text) return;
  window.__told = text;
  fetch('http://127.0.0.1:9100/result?page=' + encodeURIComponent(text), {cache: 'no-store'});
})();)JS";

Shown parse_shown(const std::string& value) {
  Shown shown;
  auto line = value.find('\n');
  std::istringstream head(value.substr(0, line));
  head >> shown.document >> shown.made_ms >> shown.url;
  if (line != std::string::npos) shown.text = value.substr(line + 1);
  return shown;
}

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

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

Proc start_host(DesktopSession& s, const std::string& engine, const char* script, int every_ms) {
  s.set_env("FAKE_ENGINE_RUNS", engine);
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  return s.start({"--script", script, "--every", std::to_string(every_ms)}, {},
                 s.install() / "halvane-host");
}

void stop_engine() {
  auto stream = platform::tcp_connect_timeout(platform::Ipv4Endpoint::loopback(8765), 10s);
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(platform::tcp_write_all(*stream, "GET /quit HTTP/1.0\r\n\r\n"));
  std::string answer;
  (void)platform::tcp_read_to_end(*stream, answer, 4096);
}

std::string report_head(const DesktopSession& s) {
  return "Halvane stopped. The engine stopped (exit code: 3). Please close and open the app "
         "again, or contact support.\nLog: " +
         (s.data_dir() / "engine.log").string() + "\n\n";
}

void expect_stop_report(const DesktopSession& s, const std::string& shown) {
  std::string head = report_head(s);
  EXPECT_EQ(shown.substr(0, head.size()), head) << shown;
  std::string last = "engine run 1: exiting with 3";
  ASSERT_GE(shown.size(), head.size() + last.size()) << shown;
  EXPECT_EQ(shown.substr(shown.size() - last.size()), last) << shown;
}

namespace {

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

}  // namespace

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

int kill_web_processes(pid_t pid) {
  int killed = 0;
  for (pid_t web : web_processes(pid)) {
    if (::kill(web, SIGKILL) == 0) ++killed;
  }
  return killed;
}

// A web process gets the socket on which it sends WebKit its process id as
// its fourth argument, and closes it once it has done so; the number may be
// taken again soon after, so the socket is known by what it was at first
// sight, within a millisecond or so of the process's start (those that ran
// before the watch began are long past it).
std::set<pid_t> WebProcesses::follow() {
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

std::optional<pid_t> WebProcesses::new_one() {
  for (pid_t pid : follow()) {
    if (!killed_.contains(pid)) return pid;
  }
  return std::nullopt;
}

bool WebProcesses::kill(std::optional<pid_t> only) {
  bool killed = false;
  for (pid_t pid : only ? std::set<pid_t>{*only} : follow()) {
    if (::kill(pid, SIGKILL) == 0) killed = killed_.insert(pid).second || killed;
  }
  return killed;
}

}  // namespace halvane::test
