// The real program end to end, each test in a private desktop session and
// network namespace: first and later starts, set-up failures, close to tray,
// the tray icon and menu, quitting, and later launches.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/loopback.h"
#include "support/namespaces.h"
#include "support/wayland_compositor.h"

namespace halvane::test {
namespace {

const char* const kDemoBackground = "#f4f6f8";  // the fake engine's page

// A running first instance, ready: its tray item is on the bus.
struct Running {
  Proc proc;
  std::string item;
};

Running ready(DesktopSession& s, Proc proc) {
  Running r{std::move(proc), {}};
  bool ready = eventually([&] {
    auto items = s.tray_items();
    if (items.size() == 1) r.item = items[0];
    return !r.item.empty() && !s.windows(r.proc.pid, true).empty();
  });
  EXPECT_TRUE(ready) << "exit: " << s.wait_exit(r.proc, 0ms).value_or(-1)
                     << ", tray items: " << s.tray_items().size() << "\n"
                     << read_bytes(r.proc.output);
  return r;
}

Running start_ready(DesktopSession& s, std::filesystem::path program = {}) {
  return ready(s, s.start({}, {}, std::move(program)));
}

std::vector<std::string> all_of(const std::vector<std::pair<std::string, std::string>>& run,
                                const std::string& key) {
  std::vector<std::string> out;
  for (const auto& [k, v] : run) {
    if (k == key) out.push_back(v);
  }
  return out;
}

// This user's home folder in the password database.
std::filesystem::path account_home() { return ::getpwuid(::geteuid())->pw_dir; }

std::string the_window(DesktopSession& s, const Running& r) {
  // GTK also makes an unmapped leader window; the shown one is the window.
  auto shown = s.windows(r.proc.pid, true);
  return shown.empty() ? "" : shown.front();
}

bool visible(DesktopSession& s, const Running& r) { return !s.windows(r.proc.pid, true).empty(); }

// A close that could not be sent is no close the program lost.
void close_window(DesktopSession& s, const std::string& window) {
  int code = -1;
  std::string said = s.run({HALVANE_X_CLOSE, window}, &code);
  EXPECT_EQ(code, 0) << "the close was not sent: " << said;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& run,
                     const std::string& key) {
  for (const auto& [k, v] : run) {
    if (k == key) return v;
  }
  return "";
}

std::vector<std::string> args_of(const std::vector<std::pair<std::string, std::string>>& run) {
  return all_of(run, "arg");
}

// Quits through the tray menu; the program ends with 0 and the engine it
// owned is gone: killed, reaped, nothing left behind.
void quit_and_check_engine(DesktopSession& s, const Running& r) {
  s.tray_click(r.item, "Quit (stops alerts)");
  EXPECT_EQ(s.wait_exit(r.proc), 0) << read_bytes(r.proc.output);
  auto runs = s.engine_records();
  ASSERT_FALSE(runs.empty());
  pid_t engine = std::atoi(value_of(runs.back(), "pid").c_str());
  ASSERT_GT(engine, 0);
  // The program reaps the engine itself when the kill has landed by the time
  // it lets the process go; otherwise the zombie comes to this subreaper.
  // Either way nothing of it may be left.
  auto proc = "/proc/" + std::to_string(engine);
  EXPECT_TRUE(eventually(
      [&] {
        s.reap();
        return !std::filesystem::exists(proc);
      },
      10s))
      << "the engine outlived the program; engine.log:\n"
      << read_bytes(s.data_dir() / "engine.log");
  if (auto status = s.reaped_status(engine)) {
    EXPECT_EQ(*status, 128 + SIGKILL);
  }
}

unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(Program, FirstStartProvisionsEverythingAndShowsTheEngine) {
  DesktopSession s;
  Running r = start_ready(s);

  EXPECT_EQ(read_bytes(s.data_dir() / "site.yaml"),
            "# site template\nmodels:\n  detector: " + s.install().string() +
                "/models/detector.onnx\n  tracker: \"" + s.install().string() +
                "/models/tracker.onnx\"\n");
  EXPECT_EQ(read_bytes(s.data_dir() / "autostart_set"), "1");
  std::string entry = read_bytes(s.autostart_entry());
  EXPECT_NE(entry.find("\nExec=\"" + (s.install() / "halvane").string() + "\"\n"),
            std::string::npos)
      << entry;

  Json props = s.tray_props(r.item);
  EXPECT_EQ(props["ToolTip"]["title"], "Halvane \u2013 watching cameras");
  EXPECT_EQ(props["ItemIsMenu"], false);
  EXPECT_EQ(props["Status"], "Active");
  ASSERT_EQ(props["IconPixmap"].size(), 1u);
  EXPECT_GT(props["IconPixmap"][0]["width"].get<int>(), 0);
  Json menu = s.tray_menu(r.item);
  ASSERT_EQ(menu.size(), 2u);
  EXPECT_EQ(menu[0]["label"], "Open Halvane");
  EXPECT_EQ(menu[1]["label"], "Quit (stops alerts)");
  EXPECT_EQ(menu[0]["enabled"], true);
  EXPECT_EQ(menu[1]["enabled"], true);
  auto registered = s.records("register");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0]["service"], r.item);

  ASSERT_TRUE(eventually([&] { return !s.engine_records().empty(); }));
  auto run = s.engine_records().front();
  EXPECT_EQ(args_of(run), (std::vector<std::string>{"--site", (s.data_dir() / "site.yaml").string(),
                                                    "serve", "--port", "8765"}));
  EXPECT_EQ(value_of(run, "cwd"), s.data_dir().string());
  // The engine's files are the user's alone; the program's folder above
  // them, made by the session, keeps its mode.
  EXPECT_EQ(mode_of(s.data_dir()), 0700u);
  EXPECT_EQ(mode_of(s.data_home()), 0755u);
  // A program named sc on PATH is never asked.
  EXPECT_EQ(s.sc_arguments(), "");
  // No thread of the program goes without a system name.
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(r.proc.pid) + "/task")) {
    EXPECT_NE(read_bytes(task.path() / "comm"), "\n") << task.path();
  }
  // The window moves from the splash page to the engine's interface.
  std::string window = the_window(s, r);
  EXPECT_TRUE(eventually([&] { return s.pixel(window, 5, 5) == kDemoBackground; }))
      << s.pixel(window, 5, 5);
  EXPECT_TRUE(s.records("notify").empty());

  quit_and_check_engine(s, r);

  // A later start rewrites nothing: the user's site.yaml stays, and start-at-
  // login, switched off meanwhile, stays off.
  write_bytes(s.data_dir() / "site.yaml", "# edited by the user\n");
  std::filesystem::remove(s.autostart_entry());
  Running again = start_ready(s);
  ASSERT_TRUE(eventually([&] { return s.engine_records().size() == 2; }));
  EXPECT_EQ(read_bytes(s.data_dir() / "site.yaml"), "# edited by the user\n");
  EXPECT_FALSE(std::filesystem::exists(s.autostart_entry()));
  EXPECT_EQ(read_bytes(s.data_dir() / "autostart_set"), "1");
  quit_and_check_engine(s, again);
}

struct SetupFailure {
  const char* name;
  SessionOptions options;
  std::function<void(DesktopSession&)> prepare;
  // What the failure report must hold, with the session at hand.
  std::function<std::string(DesktopSession&)> says = {};
  // Undoes what `prepare` did outside the session's folders.
  std::function<void(DesktopSession&)> clean_up = {};
  bool gives_a_folder_away = false;  // only root can
};

class ProgramSetupFailure : public ::testing::TestWithParam<SetupFailure> {};

TEST_P(ProgramSetupFailure, EndsWith101WithoutAnEngine) {
  if (GetParam().gives_a_folder_away && ::geteuid() != 0) {
    GTEST_SKIP() << "needs root to give a folder to another user";
  }
  // The single-instance lock may fall back on folders of the system.
  ASSERT_EQ(cover_login_folders(), "");
  DesktopSession s(GetParam().options);
  if (GetParam().prepare) GetParam().prepare(s);
  Proc p = s.start();
  EXPECT_EQ(s.wait_exit(p), 101) << read_bytes(p.output);
  EXPECT_TRUE(s.engine_records().empty());
  EXPECT_FALSE(std::filesystem::exists(s.data_dir() / "engine_port"));
  if (GetParam().options.bus) {
    EXPECT_TRUE(s.tray_items().empty());
  }
  if (GetParam().says) {
    EXPECT_NE(read_bytes(p.output).find(GetParam().says(s)), std::string::npos)
        << read_bytes(p.output);
  }
  if (GetParam().clean_up) GetParam().clean_up(s);
}

// A data folder that is no folder of this user's own, its engine.log a link
// to a file of ours; that file must stay as it is.
void foreign_data_folder(DesktopSession& s, const std::function<void()>& make_foreign) {
  write_bytes(s.root() / "ours", "precious\n");
  std::filesystem::create_directories(s.data_dir());
  std::filesystem::create_symlink(s.root() / "ours", s.data_dir() / "engine.log");
  make_foreign();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramSetupFailure,
    ::testing::Values(
        SetupFailure{"FileInPlaceOfTheDataFolder",
                     {},
                     [](DesktopSession& s) { write_bytes(s.data_dir(), "not a folder"); }},
        SetupFailure{"NoSiteTemplateOnAFirstStart", {.site_template = false}, {}},
        SetupFailure{
            "SiteYamlCannotBeWritten",
            {},
            [](DesktopSession& s) {
              // Read-only even to root: mounted so, in the test's
              // own mount namespace.
              std::filesystem::create_directories(s.data_dir());
              const std::string dir = s.data_dir().string();
              EXPECT_EQ(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), 0)
                  << std::strerror(errno);
              EXPECT_EQ(
                  ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                  0)
                  << std::strerror(errno);
            },
            [](DesktopSession&) { return std::string("Read-only file system (os error 30)"); },
            [](DesktopSession& s) { ::umount2(s.data_dir().c_str(), MNT_DETACH); }},
        SetupFailure{"NoSessionBus", {.bus = false}, {}},
        SetupFailure{"NoPrivateFolderForTheSingleInstanceLock",
                     {},
                     [](DesktopSession& s) {
                       // No runtime folder: the last resort is taken and found open.
                       s.set_env("XDG_RUNTIME_DIR", std::nullopt);
                       auto own = account_home() / ".local/state" / kIdentifier;
                       std::filesystem::create_directories(own);
                       ::chmod(own.c_str(), 0755);
                     },
                     [](DesktopSession&) {
                       return std::string("cannot make sure that only one Halvane runs");
                     }},
        SetupFailure{"DataFolderOfAnotherUser",
                     {},
                     [](DesktopSession& s) {
                       foreign_data_folder(
                           s, [&] { EXPECT_EQ(::lchown(s.data_dir().c_str(), 12345, 12345), 0); });
                     },
                     [](DesktopSession& s) {
                       EXPECT_EQ(read_bytes(s.root() / "ours"), "precious\n");
                       return "the folder " + s.data_dir().string() +
                              " belongs to user id 12345, not to this user";
                     },
                     {},
                     true},
        SetupFailure{
            "DataFolderIsALink",
            {},
            [](DesktopSession& s) {
              std::filesystem::create_directories(s.root() / "elsewhere");
              ::chmod((s.root() / "elsewhere").c_str(), 0700);
              std::filesystem::create_directory_symlink(s.root() / "elsewhere", s.data_dir());
            },
            [](DesktopSession& s) {
              return "the folder " + s.data_dir().string() + " is a symbolic link, not a folder";
            }}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's answer to a request for `path` (the fake engine acts on
// some, e.g. its "on=" exit).
std::string ask_engine(uint16_t port, const std::string& path) {
  auto stream = platform::tcp_connect_timeout(platform::Ipv4Endpoint::loopback(port), 10s);
  if (!stream) return "";
  (void)platform::tcp_write_all(*stream, "GET " + path + " HTTP/1.0\r\n\r\n");
  std::string answer;
  (void)platform::tcp_read_to_end(*stream, answer, 4096);
  return answer;
}

// Runs `script` as another account (user id `uid`, primary group `gid`, no
// others) with the arguments; says whether it succeeded.
bool as_other_account(DesktopSession& s, uid_t uid, gid_t gid, const std::string& script,
                      const std::vector<std::string>& args) {
  std::vector<std::string> argv{"/usr/bin/setpriv",
                                "--reuid=" + std::to_string(uid),
                                "--regid=" + std::to_string(gid),
                                "--clear-groups",
                                "/bin/sh",
                                "-c",
                                script};
  argv.insert(argv.end(), args.begin(), args.end());
  int code = -1;
  s.run(argv, &code);
  return code == 0;
}

// The data folder in a folder of another user's (an XDG_DATA_HOME in a
// shared place), who swaps it for a folder of theirs once the program has
// checked it, with links there to a file of ours: the program keeps to the
// folder it checked, for the engine's restart and its markers alike, and
// our file stays as it is.
TEST(Program, ADataFolderSwappedAfterItsCheckIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  DesktopSession s;
  const uid_t other = 12345;
  const auto shared = s.root() / "shared";
  std::filesystem::create_directories(shared);
  ASSERT_EQ(::chown(shared.c_str(), other, other), 0);
  ::chmod(s.root().c_str(), 0755);
  write_bytes(s.root() / "ours", "precious\n");
  s.set_env("XDG_DATA_HOME", shared.string());
  s.set_env("FAKE_ENGINE_RUNS", "exit=75 on=/restart;");
  Running r = start_ready(s);
  const std::string window = the_window(s, r);
  ASSERT_TRUE(eventually([&] { return s.pixel(window, 5, 5) == kDemoBackground; }));

  const auto data_dir = shared / kIdentifier;
  const auto checked = shared / "checked";
  ASSERT_TRUE(as_other_account(
      s, other, other,
      "mv \"$0\" \"$1\" && mkdir \"$0\" && for f in engine.log engine_port tray_hint_shown; do "
      "ln -s \"$2\" \"$0/$f\"; done",
      {data_dir.string(), checked.string(), (s.root() / "ours").string()}));

  ask_engine(8765, "/restart");
  ASSERT_TRUE(eventually([&] { return s.engine_records().size() == 2; }));
  auto restarted = s.engine_records()[1];
  EXPECT_EQ(value_of(restarted, "cwd"), checked.string());
  EXPECT_EQ(value_of(restarted, "stdout"), (checked / "engine.log").string());
  EXPECT_EQ(read_bytes(checked / "engine_port"), "8765");
  close_window(s, window);
  ASSERT_TRUE(eventually([&] { return s.records("notify").size() == 1; }));
  EXPECT_EQ(read_bytes(checked / "tray_hint_shown"), "1");

  EXPECT_EQ(read_bytes(s.root() / "ours"), "precious\n");
  for (const char* name : {"engine.log", "engine_port", "tray_hint_shown"}) {
    EXPECT_TRUE(std::filesystem::is_symlink(data_dir / name)) << name;
  }
  quit_and_check_engine(s, r);
}

// A data folder that others may write to through its group: the user's own
// group, which is also the primary group of another account (listed as its
// member or not). The program takes that right away and runs; the other
// account can write there no more.
TEST(Program, ADataFolderOthersMayWriteToIsMadePrivate) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  DesktopSession s;
  const uid_t other = 12346;
  const gid_t group = ::getegid();
  std::filesystem::create_directories(s.data_dir());
  ASSERT_EQ(::chown(s.data_dir().c_str(), ::geteuid(), group), 0);
  ASSERT_EQ(::chmod(s.data_dir().c_str(), 0775), 0);
  ::chmod(s.root().c_str(), 0755);
  const std::string write_there = "echo theirs > \"$0\"";
  ASSERT_TRUE(as_other_account(s, other, group, write_there, {(s.data_dir() / "before").string()}));

  Running r = start_ready(s);
  EXPECT_EQ(mode_of(s.data_dir()), 0755u);
  EXPECT_FALSE(as_other_account(s, other, group, write_there, {(s.data_dir() / "after").string()}));
  EXPECT_FALSE(std::filesystem::exists(s.data_dir() / "after"));
  ASSERT_TRUE(eventually([&] { return !s.engine_records().empty(); }));
  quit_and_check_engine(s, r);
}

TEST(Program, CloseHidesIntoTheTrayWithAOneTimeHint) {
  DesktopSession s;
  Running r = start_ready(s);
  std::string window = the_window(s, r);

  close_window(s, window);
  ASSERT_TRUE(eventually([&] { return !visible(s, r); }));
  auto all = s.windows(r.proc.pid, false);
  EXPECT_NE(std::find(all.begin(), all.end(), window), all.end()) << "hidden, not destroyed";
  ASSERT_TRUE(eventually([&] { return s.records("notify").size() == 1; }));
  auto hint = s.records("notify")[0];
  EXPECT_EQ(hint["title"], "Halvane is still watching");
  EXPECT_EQ(hint["body"],
            "Alerts keep coming. Open it again from the tray icon; use Quit there to stop.");
  EXPECT_EQ(read_bytes(s.data_dir() / "tray_hint_shown"), "1");

  // Back from the tray, closed again: hidden, and no second hint.
  s.tray_call(r.item, "Activate");
  ASSERT_TRUE(eventually([&] { return visible(s, r); }));
  close_window(s, window);
  ASSERT_TRUE(eventually([&] { return !visible(s, r); }));
  // The program handles its events in order: once the tray brings the window
  // back, the second close was handled in full.
  s.tray_call(r.item, "Activate");
  ASSERT_TRUE(eventually([&] { return visible(s, r); }));
  EXPECT_EQ(s.records("notify").size(), 1u);
  EXPECT_EQ(s.wait_exit(r.proc, 0ms), std::nullopt) << "the program keeps running";
}

TEST(Program, TrayBringsTheWindowBackAndQuitStopsTheEngine) {
  DesktopSession s;
  Running r = start_ready(s);
  std::string window = the_window(s, r);
  ASSERT_TRUE(eventually([&] { return !s.engine_records().empty(); }));

  close_window(s, window);
  ASSERT_TRUE(eventually([&] { return !visible(s, r); }));
  // A middle click or the context menu does not bring it back.
  s.tray_call(r.item, "SecondaryActivate");
  s.tray_call(r.item, "ContextMenu");
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(visible(s, r));

  s.tray_call(r.item, "Activate");
  ASSERT_TRUE(eventually([&] { return visible(s, r); }));
  EXPECT_EQ(s.focused_window(), window);

  close_window(s, window);
  ASSERT_TRUE(eventually([&] { return !visible(s, r); }));
  s.tray_click(r.item, "Open Halvane");
  ASSERT_TRUE(eventually([&] { return visible(s, r); }));

  quit_and_check_engine(s, r);
}

// Quit lets the application go before the process ends: nothing that
// outlives the loop (the tray's callbacks, a worker's tasks) keeps the
// runtime, so it releases its backend. The program is the shipped one with
// its backend watched (teardown_observer.cpp).
TEST(Program, QuitReleasesTheRuntimeWithItsBackend) {
  DesktopSession s;
  const auto watched = s.install() / "halvane-watched";
  std::filesystem::copy_file(HALVANE_WATCHED_PROGRAM, watched);
  Running r = start_ready(s, watched);
  ASSERT_TRUE(eventually([&] { return !s.engine_records().empty(); }));
  s.tray_call(r.item, "Activate");
  quit_and_check_engine(s, r);
  EXPECT_NE(read_bytes(r.proc.output).find("backend released\n"), std::string::npos)
      << read_bytes(r.proc.output);
}

// The live processes that run the session's staged engine program, wherever
// they hang in the process tree.
std::vector<pid_t> live_engines(const DesktopSession& s) {
  std::error_code ec;
  const auto engine = std::filesystem::canonical(s.install() / "engine/halvane-engine", ec);
  std::vector<pid_t> found;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    std::error_code link_ec;
    if (pid > 0 && std::filesystem::read_symlink(e.path() / "exe", link_ec) == engine &&
        process_running(pid)) {
      found.push_back(pid);
    }
  }
  return found;
}

// How a run of the program ends: asked to from the tray or by the system, or
// with the login session (a hang-up, or the display gone).
enum class Ending { TrayQuit, Sigterm, Sighup, DisplayGone };

// Ends `proc`, whose tray item is `item`, the given way; returns the code
// that it must end with.
int end_program(DesktopSession& s, const Proc& proc, const std::string& item, Ending ending) {
  switch (ending) {
    case Ending::TrayQuit:
      s.tray_click(item, "Quit (stops alerts)");
      return 0;
    case Ending::Sigterm:
      EXPECT_EQ(::kill(proc.pid, SIGTERM), 0);
      return 0;
    case Ending::Sighup:
      EXPECT_EQ(::kill(proc.pid, SIGHUP), 0);
      return 0;
    case Ending::DisplayGone:
      s.end_display();
      return 1;
  }
  return -1;
}

// Once the program has ended, no engine is left: a killed engine is gone as
// soon as it is reaped, a left one stays (and is ended here).
void expect_no_engine_left(DesktopSession& s) {
  std::vector<pid_t> left;
  bool none_left = eventually(
      [&] {
        s.reap();
        left = live_engines(s);
        return left.empty();
      },
      10s);
  EXPECT_TRUE(none_left) << left.size() << " engine(s) outlived the program";
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  s.reap();
}

struct EarlyEnd {
  const char* name;
  Ending ending;
};

void PrintTo(const EarlyEnd& c, std::ostream* os) { *os << c.name; }

// Each ending gets twenty rounds, in cases of five: a round runs the whole
// program, and a case must end well within its time limit on a busy machine
// under the sanitizers.
constexpr int kRoundsPerCase = 5;
constexpr int kCasesPerEnding = 4;

class EndDuringTheStart : public ::testing::TestWithParam<std::tuple<EarlyEnd, int>> {};

// Another program on the first engine port that answers nothing: it keeps
// each connection a second, or, while held, until it is let go. The
// supervisor's search for an engine probes it first and waits for it, so the
// test decides when the search goes on.
class SilentNeighbour {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void let_go() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    changed_.notify_all();
  }

 private:
  void keep(platform::UniqueFd fd) {
    std::unique_lock lock(mutex_);
    if (held_) {
      changed_.wait(lock, [&] { return !held_; });
    } else {
      changed_.wait_for(lock, 1s);
    }
    lock.unlock();
    fd.reset();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  LoopbackPeer peer_{8765, [this](platform::UniqueFd fd) { keep(std::move(fd)); }};
};

// The program ends while its supervisor is still finding, starting or
// waiting for the engine. In odd rounds the search is held until the end
// comes and goes on right then, so that the launch falls into the program's
// last moments; in even rounds the end comes the moment the tray item
// appears or at a random point after it, before, during or after the launch.
// The engine here does not end with its parent, so one that the program
// started and left behind stays to be found.
TEST_P(EndDuringTheStart, LeavesNoEngineBehind) {
  DesktopSession s;
  s.set_env("FAKE_ENGINE_OUTLIVES_PROGRAM", "1");
  SilentNeighbour neighbour;
  std::random_device seed_source;
  const unsigned seed = seed_source();
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay_ms(0, 2500);
  std::string previous_item;
  const auto& [ending, part] = GetParam();
  const int first = part * kRoundsPerCase + 1;
  for (int round = first; round < first + kRoundsPerCase; ++round) {
    const bool hold = round % 2 == 1;
    const int delay = hold || round % 4 == 2 ? 0 : delay_ms(random);
    SCOPED_TRACE("round " + std::to_string(round) + (hold ? ", search held" : "") + ", " +
                 std::to_string(delay) + " ms after the tray item, seed " + std::to_string(seed));
    if (hold) neighbour.hold();
    Proc proc = s.start();
    std::string item;
    ASSERT_TRUE(eventually(
        [&] {
          for (const auto& i : s.tray_items()) {
            if (i != previous_item) item = i;
          }
          return !item.empty();
        },
        120s))
        << read_bytes(proc.output);
    previous_item = item;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const int code = end_program(s, proc, item, ending.ending);
    neighbour.let_go();
    EXPECT_EQ(s.wait_exit(proc), code) << read_bytes(proc.output);
    expect_no_engine_left(s);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Endings, EndDuringTheStart,
    ::testing::Combine(::testing::Values(EarlyEnd{"QuitInTheTrayMenu", Ending::TrayQuit},
                                         EarlyEnd{"Sigterm", Ending::Sigterm},
                                         EarlyEnd{"Sighup", Ending::Sighup},
                                         EarlyEnd{"DisplayGone", Ending::DisplayGone}),
                       ::testing::Range(0, kCasesPerEnding)),
    [](const auto& info) {
      const int first = std::get<1>(info.param) * kRoundsPerCase + 1;
      return std::string(std::get<0>(info.param).name) + "_Rounds" + std::to_string(first) + "To" +
             std::to_string(first + kRoundsPerCase - 1);
    });

class SessionEnd : public ::testing::TestWithParam<EarlyEnd> {};

// The login session ends under a program whose own engine runs; the engine
// here does not end with its parent by itself.
TEST_P(SessionEnd, StopsTheEngineThatTheProgramStarted) {
  DesktopSession s;
  s.set_env("FAKE_ENGINE_OUTLIVES_PROGRAM", "1");
  Running r = start_ready(s);
  std::string window = the_window(s, r);
  ASSERT_TRUE(eventually([&] { return s.pixel(window, 5, 5) == kDemoBackground; }));
  const int code = end_program(s, r.proc, r.item, GetParam().ending);
  EXPECT_EQ(s.wait_exit(r.proc), code) << read_bytes(r.proc.output);
  expect_no_engine_left(s);
}

// The same on Wayland: the compositor goes, and with it the connection.
TEST(Program, TheEndOfAWaylandSessionStopsTheEngine) {
  DesktopSession s;
  s.set_env("FAKE_ENGINE_OUTLIVES_PROGRAM", "1");
  WaylandCompositor compositor(s.root() / "runtime", "wayland-test", s.root() / "weston.log");
  ASSERT_TRUE(compositor.ok()) << read_bytes(s.root() / "weston.log");
  s.set_env("WAYLAND_DISPLAY", "wayland-test");
  s.set_env("GDK_BACKEND", "wayland");
  s.set_env("DISPLAY", std::nullopt);
  Proc p = s.start();
  ASSERT_TRUE(eventually([&] {
    return s.tray_items().size() == 1 &&
           read_bytes(s.data_dir() / "engine.log").find("ready") != std::string::npos;
  })) << read_bytes(p.output);
  compositor.end();
  EXPECT_EQ(s.wait_exit(p), 1) << read_bytes(p.output);
  expect_no_engine_left(s);
}

INSTANTIATE_TEST_SUITE_P(Endings, SessionEnd,
                         ::testing::Values(EarlyEnd{"Sighup", Ending::Sighup},
                                           EarlyEnd{"DisplayGone", Ending::DisplayGone}),
                         [](const auto& info) { return std::string(info.param.name); });

// The workers that run <n> of the engine started, by kind (serving,
// sleeping, escaped), once all three have set themselves up.
std::map<std::string, pid_t> workers_of_run(const DesktopSession& s, size_t run) {
  std::map<std::string, pid_t> workers;
  EXPECT_TRUE(eventually([&] {
    std::istringstream lines(read_bytes(s.engine_runs() / ("workers-" + std::to_string(run))));
    std::string kind;
    pid_t pid;
    while (lines >> kind >> pid) workers[kind] = pid;
    return workers.size() == 3;
  })) << "run "
      << run << " started " << workers.size() << " worker(s)";
  return workers;
}

// A desktop session whose engines start workers, run by run as `runs`
// says, and end only when killed. Whatever still runs the engine program
// when it ends is killed, the workers that left the engine's session
// included.
struct WorkersSession {
  explicit WorkersSession(const std::string& runs) {
    s.set_env("FAKE_ENGINE_OUTLIVES_PROGRAM", "1");
    s.set_env("FAKE_ENGINE_RUNS", runs);
  }
  ~WorkersSession() {
    for (pid_t pid : live_engines(s)) ::kill(pid, SIGKILL);
    s.reap();
  }

  // Launch number `run`, through `wrapper` when one is given: it starts an
  // engine of its own (no worker of an earlier one answers in its place),
  // which serves the window and starts its workers.
  Running launch(size_t run, const std::filesystem::path& wrapper = {}) {
    Running r = wrapper.empty()
                    ? start_ready(s)
                    : ready(s, s.start({(s.install() / "halvane").string()}, {}, wrapper));
    const std::string window = the_window(s, r);
    EXPECT_TRUE(eventually([&] { return s.pixel(window, 5, 5) == kDemoBackground; }))
        << read_bytes(r.proc.output);
    EXPECT_EQ(s.engine_records().size(), run)
        << "an engine that the program did not start answered";
    escaped.insert(workers_of_run(s, run)["escaped"]);
    return r;
  }

  // Ends the program the given way. Then only the workers that started a
  // session of their own still run the engine program, and they do.
  void end(const Running& r, Ending ending) {
    const int code = end_program(s, r.proc, r.item, ending);
    EXPECT_EQ(s.wait_exit(r.proc), code) << read_bytes(r.proc.output);
    std::vector<pid_t> left;
    EXPECT_TRUE(eventually(
        [&] {
          s.reap();
          left.clear();
          for (pid_t pid : live_engines(s)) {
            if (!escaped.contains(pid)) left.push_back(pid);
          }
          return left.empty();
        },
        10s))
        << left.size() << " process(es) of the engine outlived the program";
    for (pid_t pid : escaped) EXPECT_TRUE(process_running(pid)) << pid;
  }

  DesktopSession s;
  std::set<pid_t> escaped;
};

class EngineWorkers : public ::testing::TestWithParam<EarlyEnd> {};

// An engine that starts workers: one serving its port beside it from a
// process group of its own, one sleeping grandchild, and one that leaves
// into a session of its own. However the program ends, the first two go with
// the engine, and the next launch starts an engine of its own.
TEST_P(EngineWorkers, EndWithTheProgramAndTheNextLaunchStartsItsOwnEngine) {
  WorkersSession w("workers");
  for (size_t launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE("launch " + std::to_string(launch));
    w.end(w.launch(launch), GetParam().ending);
  }
}

INSTANTIATE_TEST_SUITE_P(Endings, EngineWorkers,
                         ::testing::Values(EarlyEnd{"QuitInTheTrayMenu", Ending::TrayQuit},
                                           EarlyEnd{"Sigterm", Ending::Sigterm},
                                           EarlyEnd{"Sighup", Ending::Sighup},
                                           EarlyEnd{"DisplayGone", Ending::DisplayGone}),
                         [](const auto& info) { return std::string(info.param.name); });

// An engine that asks for its restart leaves its workers running: they are
// stopped before the new engine starts, which then finds its port free.
TEST(Program, AnEngineRestartStopsTheWorkersOfTheEndedOneFirst) {
  WorkersSession w("workers exit=75 on=/restart;workers");
  Running r = w.launch(1);
  auto first = workers_of_run(w.s, 1);

  ask_engine(8765, "/restart");
  const auto log = w.s.data_dir() / "engine.log";
  ASSERT_TRUE(eventually([&] {
    return read_bytes(log).find("engine run 2: ready") != std::string::npos;
  })) << read_bytes(log);
  EXPECT_FALSE(process_running(first["serving"]));
  EXPECT_FALSE(process_running(first["sleeping"]));
  w.escaped.insert(workers_of_run(w.s, 2)["escaped"]);
  w.end(r, Ending::TrayQuit);

  w.end(w.launch(3), Ending::TrayQuit);
}

// Where the system refuses pidfds, the engine's workers that moved to a
// process group of their own cannot be stopped safely, but the engine
// itself, the program's own child, still is, with the workers that stayed
// in its group; what was left running is said on standard error. The
// workers left are ended with the session.
TEST(Program, WithoutPidfdsQuitStillStopsTheEngineAndItsGroup) {
  WorkersSession w("workers");
  Running r = w.launch(1, HALVANE_NO_PIDFD);
  const pid_t engine = std::atoi(value_of(w.s.engine_records().back(), "pid").c_str());
  ASSERT_GT(engine, 0);
  auto workers = workers_of_run(w.s, 1);

  w.s.tray_click(r.item, "Quit (stops alerts)");
  EXPECT_EQ(w.s.wait_exit(r.proc), 0) << read_bytes(r.proc.output);
  EXPECT_TRUE(eventually(
      [&] {
        w.s.reap();
        return !process_running(engine);
      },
      10s))
      << "the engine outlived the program";
  EXPECT_TRUE(eventually([&] {
    w.s.reap();
    return !process_running(workers["sleeping"]);
  }));
  EXPECT_TRUE(process_running(workers["serving"]));
  const std::string said = read_bytes(r.proc.output);
  EXPECT_NE(said.find("halvane: could not stop every process of the engine: "), std::string::npos)
      << said;
  EXPECT_NE(said.find("Function not implemented (os error 38)"), std::string::npos) << said;
}

// Raw connections to the running instance's socket that never finish a
// hand-over: half say nothing, half send a header and stop.
std::vector<platform::UniqueFd> idle_peers(const std::filesystem::path& socket_file, int count) {
  std::vector<platform::UniqueFd> fds;
  for (int i = 0; i < count; ++i) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_file.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (i % 2) (void)!::write(fd.get(), "\x07\x06\x00\x00\x10\x00", 6);
    fds.push_back(std::move(fd));
  }
  return fds;
}

// Closes the window into the tray; returns it.
std::string hide(DesktopSession& s, const Running& r) {
  std::string window = the_window(s, r);
  close_window(s, window);
  EXPECT_TRUE(eventually([&] { return !visible(s, r); }));
  return window;
}

// Hides the window into the tray, then checks that `launch` ends with 0
// and brings it back, focused.
void hide_then_expect_back(DesktopSession& s, const Running& r,
                           const std::function<Proc()>& launch) {
  std::string window = hide(s, r);
  ASSERT_FALSE(visible(s, r));
  Proc later = launch();
  EXPECT_EQ(s.wait_exit(later), 0) << read_bytes(later.output);
  EXPECT_TRUE(eventually([&] { return visible(s, r); })) << read_bytes(later.output);
  EXPECT_EQ(s.focused_window(), window);
  EXPECT_TRUE(s.windows(later.pid, false).empty());
}

TEST(Program, LaterLaunchesHandOverAndEnd) {
  DesktopSession s;
  Running r = start_ready(s);
  std::filesystem::create_directories(s.root() / "elsewhere");
  hide_then_expect_back(s, r, [&] {
    return s.start({"--open", "/some file.mp4", ""}, s.root() / "elsewhere");
  });
  ASSERT_TRUE(eventually([&] { return s.records("notify").size() == 1; }));

  hide_then_expect_back(s, r, [&] { return s.start(); });
  // About 1.2 MiB of arguments: more than a hand-over carries.
  hide_then_expect_back(
      s, r, [&] { return s.start(std::vector<std::string>(1200, std::string(1023, 'a'))); });
  // A later launch needs no display, nor a live one.
  for (std::optional<std::string> display : {std::optional<std::string>{}, {":4095"}}) {
    hide_then_expect_back(s, r, [&] {
      s.set_env("DISPLAY", display);
      Proc later = s.start();
      s.set_env("DISPLAY", s.display());
      return later;
    });
  }
  // Peers that hold connections open without a hand-over hold no one up.
  auto peers = idle_peers(s.root() / "runtime" / (std::string(kIdentifier) + "-sic"), 100);
  hide_then_expect_back(s, r, [&] { return s.start(); });
  EXPECT_EQ(s.wait_exit(r.proc, 0ms), std::nullopt) << "still running";
  peers.clear();

  EXPECT_EQ(s.tray_items().size(), 1u);
  EXPECT_EQ(s.engine_records().size(), 1u);
  EXPECT_EQ(s.records("notify").size(), 1u) << "no second hint";
  EXPECT_EQ(s.wait_exit(r.proc, 0ms), std::nullopt) << read_bytes(r.proc.output);
}

TEST(Program, AKilledInstanceLeavesNothingInTheWay) {
  DesktopSession s;
  Running first = start_ready(s);
  ::kill(first.proc.pid, SIGKILL);
  ASSERT_EQ(s.wait_exit(first.proc), 128 + SIGKILL);
  ASSERT_TRUE(eventually([&] { return s.tray_items().empty(); }));
  Running again = start_ready(s);
  hide_then_expect_back(s, again, [&] { return s.start(); });
}

// A launch that ignores hang-ups (nohup) asks the program to outlive the
// login session's terminal: a hang-up leaves it running, with its engine.
TEST(Program, ALaunchThatIgnoresHangUpsOutlivesOne) {
  DesktopSession s;
  Running r = ready(s, s.start({(s.install() / "halvane").string()}, {}, "/usr/bin/nohup"));
  ASSERT_TRUE(eventually([&] { return !s.engine_records().empty(); }));
  ASSERT_EQ(::kill(r.proc.pid, SIGHUP), 0);
  // Events that come after the hang-up are handled: the window goes into
  // the tray and comes back.
  hide(s, r);
  s.tray_call(r.item, "Activate");
  EXPECT_TRUE(eventually([&] { return visible(s, r); }));
  EXPECT_EQ(s.wait_exit(r.proc, 0ms), std::nullopt) << read_bytes(r.proc.output);
  quit_and_check_engine(s, r);
}

TEST(Program, OneInstanceWhateverTheLaunchEnvironmentSays) {
  // A relative HOME falls back on the account's home folder: covered.
  ASSERT_EQ(cover_login_folders(), "");
  DesktopSession s;
  for (auto dir : {"a", "b"}) std::filesystem::create_directories(s.root() / dir);
  // The first launch: a relative HOME and XDG_CACHE_HOME, and no
  // XDG_DATA_HOME, so the data and cache folders are the account's and not
  // ones below the working folder; the web view's data lies in the first.
  s.set_env("HOME", "rel-home");
  s.set_env("XDG_DATA_HOME", std::nullopt);
  s.set_env("XDG_CACHE_HOME", "rel-cache");
  Running r = ready(s, s.start({}, s.root() / "a"));
  const auto data_dir = account_home() / ".local/share" / kIdentifier;
  ASSERT_TRUE(eventually([&] { return !s.engine_records().empty(); }));
  EXPECT_EQ(value_of(s.engine_records().front(), "cwd"), data_dir.string());
  EXPECT_TRUE(std::filesystem::is_directory(data_dir / "webview"));
  EXPECT_TRUE(std::filesystem::is_directory(account_home() / ".cache" / kIdentifier));
  s.set_env("XDG_CACHE_HOME", std::nullopt);

  // The same relative HOME from another working folder.
  hide_then_expect_back(s, r, [&] { return s.start({}, s.root() / "b"); });
  // Another data folder.
  s.set_env("XDG_DATA_HOME", (s.root() / "other-data").string());
  hide_then_expect_back(s, r, [&] { return s.start(); });
  // The data folder removed under the running instance.
  std::filesystem::remove_all(data_dir);
  s.set_env("XDG_DATA_HOME", std::nullopt);
  hide_then_expect_back(s, r, [&] { return s.start(); });

  EXPECT_EQ(s.tray_items().size(), 1u);
  EXPECT_EQ(s.engine_records().size(), 1u);
  // No launch made a data folder below a working folder, and later ones
  // make none at all (libraries of the first may keep caches below its
  // relative HOME: theirs, not the program's).
  for (const auto& made : {s.root() / "b/rel-home", s.root() / "other-data", data_dir}) {
    EXPECT_FALSE(std::filesystem::exists(made)) << made;
  }
  // Nor any folder of the program's, by its name or the application's.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(s.root() / "a", ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const auto name = it->path().filename();
    EXPECT_TRUE(name != kIdentifier && name != "halvane") << it->path();
  }
  quit_and_check_engine(s, r);
}

TEST(Program, PathsThatAreNotUtf8ReachTheEngineByteForByte) {
  DesktopSession s;
  // Latin-1 names, which are not UTF-8.
  const auto install = s.root() / "inst\xE9";
  std::filesystem::copy(s.install(), install, std::filesystem::copy_options::recursive);
  const auto data_home = s.root() / "d\xE9t";
  const auto data_dir = data_home / kIdentifier;
  s.set_env("XDG_DATA_HOME", data_home.string());
  Running r = ready(s, s.start({}, {}, install / "halvane"));
  std::string window = the_window(s, r);
  ASSERT_TRUE(eventually([&] { return s.pixel(window, 5, 5) == kDemoBackground; }))
      << read_bytes(data_dir / "engine.log");

  auto run = s.engine_records().front();
  EXPECT_EQ(value_of(run, "program"), (install / "engine/halvane-engine").string());
  EXPECT_EQ(args_of(run), (std::vector<std::string>{"--site", (data_dir / "site.yaml").string(),
                                                    "serve", "--port", "8765"}));
  EXPECT_EQ(value_of(run, "cwd"), data_dir.string());
  auto env = all_of(run, "env");
  for (const auto& var : {"HALVANE_UI_DIR=" + (install / "ui").string(),
                          "HALVANE_MODELS_DIR=" + (install / "models").string()}) {
    EXPECT_NE(std::find(env.begin(), env.end(), var), env.end()) << var;
  }
  EXPECT_EQ(read_bytes(data_dir / "site.yaml"),
            "# site template\nmodels:\n  detector: " + install.string() +
                "/models/detector.onnx\n  tracker: \"" + install.string() +
                "/models/tracker.onnx\"\n");
  quit_and_check_engine(s, r);
}

TEST(Program, AnotherUserCanNeitherTakeTheInstanceNorHandOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Their launch falls back on the system's folders for them.
  ASSERT_EQ(cover_login_folders(), "");
  DesktopSession s;
  Running r = start_ready(s);
  hide(s, r);
  // Let the other user reach the program and the session's folders.
  ::chmod(s.root().c_str(), 0755);
  Proc other = s.start(
      {"--reuid=65534", "--regid=65534", "--clear-groups", (s.install() / "halvane").string()}, {},
      "/usr/bin/setpriv");
  EXPECT_EQ(s.wait_exit(other), 101) << read_bytes(other.output);
  EXPECT_NE(read_bytes(other.output).find("cannot make sure that only one Halvane runs"),
            std::string::npos)
      << read_bytes(other.output);
  EXPECT_FALSE(visible(s, r));
  EXPECT_EQ(s.tray_items().size(), 1u);
  EXPECT_EQ(s.engine_records().size(), 1u);
}

// A folder the launches are given, made by the test before them: the
// runtime folder in its forms, or a data folder with a long path.
struct RuntimeFolder {
  const char* name;
  std::function<std::optional<std::string>(DesktopSession&)> make;
  const char* variable = "XDG_RUNTIME_DIR";
};

class TwentyLaunchesAtOnce : public ::testing::TestWithParam<RuntimeFolder> {};

TEST_P(TwentyLaunchesAtOnce, MakeOneInstanceThatLaterLaunchesReach) {
  ASSERT_EQ(cover_login_folders(), "");
  DesktopSession s;
  s.set_env(GetParam().variable, GetParam().make(s));
  std::vector<Proc> procs;
  for (int i = 0; i < 20; ++i) procs.push_back(s.start());
  int ended = 0;
  std::vector<Proc> running;
  ASSERT_TRUE(eventually(
      [&] {
        ended = 0;
        running.clear();
        for (const auto& p : procs) {
          auto code = s.wait_exit(p, 0ms);
          if (code) {
            EXPECT_EQ(*code, 0) << read_bytes(p.output);
            ++ended;
          } else {
            running.push_back(p);
          }
        }
        return ended == 19;
      },
      180s))
      << ended << " ended";
  ASSERT_EQ(running.size(), 1u);
  ASSERT_TRUE(eventually([&] { return s.tray_items().size() == 1; }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s.tray_items().size(), 1u);
  EXPECT_EQ(s.engine_records().size(), 1u);
  for (const auto& p : procs) {
    if (p.pid != running[0].pid) {
      EXPECT_TRUE(s.windows(p.pid, false).empty());
    }
  }
  Running r{running[0], s.tray_items()[0]};
  ASSERT_TRUE(eventually([&] { return visible(s, r); }));
  hide_then_expect_back(s, r, [&] { return s.start(); });
}

INSTANTIATE_TEST_SUITE_P(
    RuntimeFolders, TwentyLaunchesAtOnce,
    ::testing::Values(
        RuntimeFolder{"Private", [](DesktopSession& s) { return (s.root() / "runtime").string(); }},
        RuntimeFolder{"Unset", [](DesktopSession&) { return std::optional<std::string>{}; }},
        RuntimeFolder{"UnsetWithTheSystemsFolderForTheUser",
                      [](DesktopSession&) {
                        auto login = "/run/user/" + std::to_string(::geteuid());
                        std::filesystem::create_directories(login);
                        ::chmod(login.c_str(), 0700);
                        return std::optional<std::string>{};
                      }},
        RuntimeFolder{"Missing", [](DesktopSession& s) { return (s.root() / "missing").string(); }},
        RuntimeFolder{"RegularFile",
                      [](DesktopSession& s) {
                        write_bytes(s.root() / "file", "x");
                        return (s.root() / "file").string();
                      }},
        RuntimeFolder{"SharedAndSticky",
                      [](DesktopSession& s) {
                        std::filesystem::create_directories(s.root() / "shared");
                        ::chmod((s.root() / "shared").c_str(), 01777);
                        return (s.root() / "shared").string();
                      }},
        RuntimeFolder{"LongDataFolderPath",
                      [](DesktopSession& s) {
                        auto dir = s.root() / "data";
                        while (dir.native().size() < 200) dir /= "a-long-folder-name";
                        return dir.string();
                      },
                      "XDG_DATA_HOME"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvane::test
