#include "desktop_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace halvane::test {
namespace {

const char* const kPython = "/usr/bin/python3";

std::string fixture(const char* name) { return std::string(HALVANE_FIXTURES_DIR) + "/" + name; }

// Blank lines are dropped, so callers get only lines with content.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Only trailing newlines and spaces go; tabs and leading characters stay.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The check runs at least once even for a zero limit, and once more after a sleep that crossed
    // the deadline.
    if (check()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
}

std::string page_report(const std::filesystem::path& output) {
  std::string text = read_bytes(output);
  auto at = text.find("REPORT ");
  if (at == std::string::npos) return "";
  // 7 is the length of "REPORT "; with no newline after it, the length wraps and substr takes the
  // rest of the text, so "REPORT {"a":1}" gives {"a":1}.
  return text.substr(at + 7, text.find('\n', at) - at - 7);
}

DesktopSession::DesktopSession(SessionOptions options) : options_(options) {
  // Orphans of the program (a killed engine) come back to this process.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (auto dir : {"config", "home", "bin", "engine-runs", "runtime"}) {
    std::filesystem::create_directories(root() / dir);
  }
  // The runtime folder is then made owner-only (0700), as the XDG base directory rules ask of
  // XDG_RUNTIME_DIR.
  std::filesystem::create_directories(data_home());
  ::chmod(data_home().c_str(), 0755);
  ::chmod((root() / "runtime").c_str(), 0700);
  // A program named sc that says yes to anything, as Debian's spreadsheet
  // does to `sc query <name>`: it must never count as an engine service.
  std::filesystem::create_symlink(HALVANE_FAKE_SC, root() / "bin/sc");

  // The installation, as the README's run command stages it.
  auto copy = [](const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy_file(from, to);
  };
  copy(HALVANE_PROGRAM, install() / "halvane");
  copy(HALVANE_FAKE_ENGINE, install() / "engine/halvane-engine");
  if (options_.site_template) {
    // Written only when the option asks for it; with site_template false the engine folder has no
    // templates/general.yaml.
    write_bytes(install() / "engine/_internal/halvane/templates/general.yaml",
                "# site template\nmodels:\n  detector: ../models/detector.onnx\n"
                "  tracker: \"../models/tracker.onnx\"\n");
  }
  std::filesystem::create_directories(install() / "ui");
  std::filesystem::create_directories(install() / "models");

  // The display comes before the bus because environment(), which the services get, carries
  // DISPLAY.
  start_display();

  if (options_.bus) {
    auto socket = root() / "bus";
    bus_address_ = "unix:path=" + socket.string();
    // dbus-daemon gets only a PATH, not the session environment, and listens on a socket file in
    // the scratch root.
    spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + bus_address_},
          {"PATH=/usr/bin:/bin"}, root(), root() / "dbus.log");
    // The socket file appearing marks the daemon as listening, and the services connect only after
    // it does.
    if (!eventually([&] { return std::filesystem::exists(socket); }, 20s)) {
      throw std::runtime_error("dbus-daemon did not start");
    }
    start_services();
  }
}

void DesktopSession::start_services() {
  std::vector<std::string> argv{kPython, fixture("desktop_services.py"), "--record",
                                (root() / "services.jsonl").string()};
  if (options_.fail_notify) argv.push_back("--fail-notify");
  if (options_.never_answer) argv.push_back("--never-answer");
  if (!options_.watcher) argv.push_back("--no-watcher");
  if (options_.no_actions) argv.push_back("--no-actions");
  if (!options_.notifications) argv.push_back("--no-notifications");
  // The counter is shared by every session in this test process, so each start writes a new log
  // and an earlier instance's READY cannot be taken for this one's.
  static int count = 0;
  auto out = root() / ("services-" + std::to_string(++count) + ".log");
  services_ = spawn(argv, environment(), root(), out);
  if (!eventually([&] { return read_bytes(out).find("READY") != std::string::npos; }, 20s)) {
    throw std::runtime_error("the desktop services did not start: " + read_bytes(out));
  }
}

void DesktopSession::restart_services() {
  ::kill(services_, SIGTERM);
  ::waitpid(services_, nullptr, 0);
  // Dropping the pid from started_ keeps the destructor from signalling or waiting for a pid that
  // was already reaped.
  std::erase(started_, services_);
  start_services();
}

void DesktopSession::click_notification(uint32_t id) const {
  run({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
       "/org/halvane/TestControl", "--method", "org.halvane.TestControl.Click",
       std::to_string(id)});
}

DesktopSession::~DesktopSession() {
  // The engines first: they may have outlived a killed program.
  for (const auto& run : engine_records()) {
    for (const auto& [key, value] : run) {
      // Each run record may hold a pid line; the engine is killed by that number.
      if (key == "pid") ::kill(std::atoi(value.c_str()), SIGKILL);
    }
  }
  // Processes die in reverse start order and each is then waited for; the X server ends later,
  // when x_ is destroyed after this body.
  for (auto it = started_.rbegin(); it != started_.rend(); ++it) ::kill(*it, SIGKILL);
  for (pid_t pid : started_) ::waitpid(pid, nullptr, 0);
  // reap then collects the orphans that came back to this subreaper.
  reap();
}

void DesktopSession::start_display() {
  // A 1280x1024 screen at 24-bit depth; a failed start throws with the server's log.
  x_ = std::make_unique<XServer>(root() / "xvfb.log", "1280x1024x24");
  if (!x_->ok()) throw std::runtime_error("Xvfb did not start: " + read_bytes(root() / "xvfb.log"));
  display_ = x_->display();
  if (options_.window_manager) {
    // Under a window manager a window reaches the screen when the manager
    // maps it in a frame of its own, not when the program asks.
    spawn({"openbox", "--sm-disable"}, environment(), root(), root() / "openbox.log");
    if (!eventually(
            [&] {
              // An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window, and xprop
              // prints a window id once it is there.
              return run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                     std::string::npos;
            },
            20s)) {
      throw std::runtime_error("openbox did not start: " + read_bytes(root() / "openbox.log"));
    }
  }
}

void DesktopSession::end_display() {
  // The old server ends before the new one starts; display_ takes the new display, so only
  // environments built after this see it.
  x_.reset();
  start_display();
}

std::vector<std::string> DesktopSession::environment() const {
  std::vector<std::string> env{
      "PATH=" + (root() / "bin").string() + ":/usr/local/bin:/usr/bin:/bin",
      "HOME=" + (root() / "home").string(),
      "DISPLAY=" + display_,
      "XDG_DATA_HOME=" + data_home().string(),
      "XDG_CONFIG_HOME=" + config_home().string(),
      "XDG_RUNTIME_DIR=" + (root() / "runtime").string(),
      "FAKE_ENGINE_RECORD_DIR=" + engine_runs().string(),
      "FAKE_SC_RECORD=" + (root() / "sc-arguments").string(),
      "LANG=C.UTF-8",
      // No accessibility bus to look for: a slower start and nothing tested.
      "NO_AT_BRIDGE=1",
      // No bus at all: a path where none listens, so nothing starts one.
      "DBUS_SESSION_BUS_ADDRESS=" +
          (options_.bus ? bus_address_ : "unix:path=" + (root() / "no-bus").string()),
  };
  std::string ubsan = "UBSAN_OPTIONS=suppressions=" HALVANE_UBSAN_SUPPRESSIONS;
  for (char** e = environ; *e; ++e) {
    std::string var = *e;
    if (var.rfind("UBSAN_OPTIONS=", 0) == 0) {
      ubsan.append(":").append(var, 14);
      continue;
    }
    // Only entries with these prefixes pass through from the test's own environment; everything
    // else comes from the list above.
    for (const char* keep : {"ASAN_OPTIONS=", "LSAN_OPTIONS=", "G_SLICE=", "WEBKIT_", "LIBGL_",
                             "GALLIUM_", "FAKE_ENGINE_RUNS="}) {
      if (var.rfind(keep, 0) == 0) env.push_back(var);
    }
  }
  env.push_back(ubsan);
  // Changes apply in the order made: each drops every entry of that name and then adds the new
  // value, so the last set_env for a name wins and a removal also clears the session's own value.
  for (const auto& [name, value] : env_changes_) {
    std::erase_if(env, [&](const std::string& var) { return var.rfind(name + "=", 0) == 0; });
    if (value) env.push_back(name + "=" + *value);
  }
  return env;
}

void DesktopSession::set_env(const std::string& name, std::optional<std::string> value) {
  env_changes_.emplace_back(name, std::move(value));
}

pid_t DesktopSession::spawn(const std::vector<std::string>& argv,
                            const std::vector<std::string>& env, const std::filesystem::path& cwd,
                            const std::filesystem::path& output) {
  std::vector<char*> args;
  // The argument and environment arrays are built before fork, so the child makes only system
  // calls before exec.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the session outlives a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Close-on-exec: the program gets its three standard streams and no
    // stray copies of them, as from a desktop launcher.
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Standard input reads from /dev/null, so the program never waits on the terminal.
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    if (in >= 0) ::dup2(in, 0);
    // A failed chdir exits with 126 and a failed exec with 127, which wait_exit and run report as
    // exit codes.
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  // Every child is recorded, including helper runs that run() removes again.
  started_.push_back(pid);
  return pid;
}

Proc DesktopSession::start(std::vector<std::string> args, std::filesystem::path cwd,
                           std::filesystem::path program) {
  if (program.empty()) program = install() / "halvane";
  if (cwd.empty()) cwd = root() / "home";
  // A per-process counter names each log program-<n>.log; because spawn appends, the unique names
  // keep one start's output apart from another's.
  static int count = 0;
  Proc proc;
  proc.output = root() / ("program-" + std::to_string(++count) + ".log");
  args.insert(args.begin(), program.string());
  proc.pid = spawn(args, environment(), cwd, proc.output);
  return proc;
}

std::optional<int> DesktopSession::wait_exit(const Proc& proc, std::chrono::milliseconds limit) {
  std::optional<int> code;
  eventually(
      [&] {
        // waitpid cannot return a status that reap has already collected, so reaped_ is searched
        // first.
        if (auto done = reaped_status(proc.pid)) {
          code = *done;
          return true;
        }
        int status = 0;
        if (::waitpid(proc.pid, &status, WNOHANG) == proc.pid) {
          // The raw status is kept so a later wait_exit on the same process finds it.
          reaped_.emplace_back(proc.pid, status);
          code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
          return true;
        }
        return false;
      },
      limit);
  // Nothing comes back when `limit` passed first.
  return code;
}

std::string DesktopSession::run(const std::vector<std::string>& argv, int* code) const {
  static int count = 0;
  auto out = root() / ("run-" + std::to_string(++count) + ".out");
  // run is const for callers but spawns and forgets a child, so it changes started_ through a
  // cast.
  auto* self = const_cast<DesktopSession*>(this);
  pid_t pid = self->spawn(argv, environment(), root(), out);
  int status = 0;
  ::waitpid(pid, &status, 0);
  self->started_.erase(std::remove(self->started_.begin(), self->started_.end(), pid),
                       self->started_.end());
  if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The text holds standard error too, since spawn points both streams at one file; the file is
  // removed after reading.
  std::string text = read_bytes(out);
  std::filesystem::remove(out);
  return text;
}

std::string DesktopSession::sc_arguments() const { return read_bytes(root() / "sc-arguments"); }

std::vector<std::string> DesktopSession::tray_items() const {
  return lines_of(run({kPython, fixture("sni_client.py"), "items"}));
}

Json DesktopSession::tray_props(const std::string& item) const {
  // Json::parse throws when the client prints anything but JSON.
  return Json::parse(run({kPython, fixture("sni_client.py"), "props", item}));
}

Json DesktopSession::tray_menu(const std::string& item) const {
  return Json::parse(run({kPython, fixture("sni_client.py"), "menu", item}));
}

void DesktopSession::tray_click(const std::string& item, const std::string& label) const {
  run({kPython, fixture("sni_client.py"), "click", item, label});
}

void DesktopSession::tray_call(const std::string& item, const std::string& method) const {
  run({kPython, fixture("sni_client.py"), "call", item, method});
}

std::vector<Json> DesktopSession::records(const std::string& kind) const {
  std::vector<Json> out;
  // Each line of services.jsonl is one JSON object; those of another kind are skipped.
  for (const auto& line : lines_of(read_bytes(root() / "services.jsonl"))) {
    Json j = Json::parse(line);
    if (j["kind"] == kind) out.push_back(j);
  }
  return out;
}

std::vector<std::string> DesktopSession::windows(pid_t pid, bool only_visible) const {
  std::vector<std::string> argv{"xdotool", "search", "--all"};
  if (only_visible) argv.push_back("--onlyvisible");
  // --name takes a regular expression, anchored here to the exact title Halvane; --all makes both
  // the pid and the name conditions required.
  argv.insert(argv.end(), {"--pid", std::to_string(pid), "--name", "^Halvane$"});
  return lines_of(run(argv));
}

std::string DesktopSession::focused_window() const {
  return trim(run({"xdotool", "getwindowfocus", "-f"}));
}

std::string DesktopSession::pixel(const std::string& window, int x, int y) const {
  std::string text =
      run({"import", "-window", window, "-crop",
           "1x1+" + std::to_string(x) + "+" + std::to_string(y), "-depth", "8", "txt:-"});
  // The first line of ImageMagick's text output is a header, so the colour is the first '#' after
  // it: "0,0: (255,0,0)  #FF0000  srgb(255,0,0)" gives #ff0000.
  auto hash = text.find('#', text.find('\n'));
  if (hash == std::string::npos || hash + 7 > text.size()) return "";
  std::string rgb = text.substr(hash, 7);
  for (auto& c : rgb) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return rgb;
}

std::vector<std::vector<std::pair<std::string, std::string>>> DesktopSession::engine_records()
    const {
  std::vector<std::vector<std::pair<std::string, std::string>>> runs;
  for (int n = 1;; ++n) {
    auto path = engine_runs() / ("run-" + std::to_string(n));
    if (!std::filesystem::exists(path)) break;
    // The engine makes the file first and writes its record a moment later.
    const std::string record = read_bytes(path);
    // Runs are numbered from 1 without gaps; the list stops at the first missing or unfinished
    // record, so any finished run after it is left out too.
    if (!record.ends_with("end\n")) break;
    std::vector<std::pair<std::string, std::string>> run;
    for (const auto& line : lines_of(record)) {
      auto tab = line.find('\t');
      // A line splits at its first tab; a line without a tab has an empty value.
      run.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

void DesktopSession::reap() {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    // 0 means no ended child right now and -1 means no children; either way the loop stops.
    if (pid <= 0) return;
    reaped_.emplace_back(pid, status);
  }
}

std::optional<int> DesktopSession::reaped_status(pid_t pid) const {
  for (const auto& [p, status] : reaped_) {
    // The first entry for the pid counts, mapped like every other status here: an exit code, or
    // 128 plus the signal number.
    if (p == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  return std::nullopt;
}

}  // namespace halvane::test
