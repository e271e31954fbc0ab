// A private desktop session for one end-to-end test of the real program: its
// own X server, session bus, stand-in desktop services, data, config and
// runtime folders, and a staged installation (the program beside the fake
// engine, the site template, ui/ and models/).
//
// Run each test in a network namespace of its own (tests/support/in-netns.sh):
// the engine ports are fixed. The test process becomes a subreaper, so the
// processes that a killed program leaves behind come back to it and can be
// checked and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "x_server.h"

namespace halvane::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* kIdentifier = "com.halvane.desktop";

struct SessionOptions {
  bool bus = true;              // false: no session bus at all
  bool watcher = true;          // a tray watcher on the bus
  bool fail_notify = false;     // the notification server refuses
  bool never_answer = false;    // the notification server and tray watcher never answer
  bool no_actions = false;      // the notification server shows no actions
  bool notifications = true;    // false: no notification server on the bus
  bool window_manager = false;  // a window manager (openbox) on the X server
  bool site_template = true;    // the installation has its site template
};

// A started process; the session kills what is still running at its end.
struct Proc {
  pid_t pid = -1;
  std::filesystem::path output;  // standard output and error
};

class DesktopSession {
 public:
  explicit DesktopSession(SessionOptions options = {});
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::filesystem::path& root() const { return scratch_.path(); }
  std::filesystem::path install() const { return root() / "install"; }
  // A backslash is an ordinary character of a Linux file name.
  std::filesystem::path data_home() const { return root() / "data\\home"; }
  std::filesystem::path data_dir() const { return data_home() / kIdentifier; }
  std::filesystem::path config_home() const { return root() / "config"; }
  std::filesystem::path autostart_entry() const {
    return config_home() / "autostart" / "Halvane.desktop";
  }
  std::filesystem::path engine_runs() const { return root() / "engine-runs"; }
  // What the program named `sc` on the session's PATH was asked, one
  // argument a line; empty while it never ran.
  std::string sc_arguments() const;
  std::string display() const { return display_; }
  // Ends the X server, as the end of a login session does; later starts get
  // a new one.
  void end_display();

  // The environment the program gets.
  std::vector<std::string> environment() const;
  // For later starts: `name` set to `value`, or removed when none.
  void set_env(const std::string& name, std::optional<std::string> value);
  // Starts `program` (the staged halvane unless given) with `args`.
  Proc start(std::vector<std::string> args = {}, std::filesystem::path cwd = {},
             std::filesystem::path program = {});
  // The exit code (or 128 + signal) once the process ends within `limit`.
  std::optional<int> wait_exit(const Proc& proc, std::chrono::milliseconds limit = 120s);

  // Runs a command in the session's environment and returns its standard
  // output (its exit code in *code).
  std::string run(const std::vector<std::string>& argv, int* code = nullptr) const;

  // The tray items on the bus, and the tray host client's answers.
  std::vector<std::string> tray_items() const;
  Json tray_props(const std::string& item) const;
  Json tray_menu(const std::string& item) const;
  void tray_click(const std::string& item, const std::string& label) const;
  void tray_call(const std::string& item, const std::string& method) const;

  // What the stand-in desktop services recorded ("notify", "close",
  // "register" or "click"), each with the "instance" of the services that
  // recorded it.
  std::vector<Json> records(const std::string& kind) const;
  // Ends the stand-in desktop services and starts them anew, as a desktop
  // whose notification service restarts: the new instance counts its ids
  // from 1 again.
  void restart_services();
  // The user clicks the notification `id` on the desktop.
  void click_notification(uint32_t id) const;

  // The X windows of `pid` named Halvane; only the viewable ones if asked.
  std::vector<std::string> windows(pid_t pid, bool only_visible) const;
  // The window that has the X input focus.
  std::string focused_window() const;
  // The colour of the window's pixel at (x, y) as "#rrggbb".
  std::string pixel(const std::string& window, int x, int y) const;

  // The recorded engine runs: the lines of run-<n>, keyed by their first
  // word; a run whose record is not written in full yet is not among them.
  std::vector<std::vector<std::pair<std::string, std::string>>> engine_records() const;

  // Reaps every ended child (orphans included); returns pid -> wait status.
  void reap();
  std::optional<int> reaped_status(pid_t pid) const;

 private:
  void start_display();
  void start_services();
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::filesystem::path& cwd, const std::filesystem::path& output);

  SessionOptions options_;
  TempDir scratch_;
  std::unique_ptr<XServer> x_;  // ends after everything started on it
  std::string display_;
  std::string bus_address_;
  pid_t services_ = -1;
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes_;
  std::vector<pid_t> started_;
  std::vector<std::pair<pid_t, int>> reaped_;
};

// What a page of the page host reported: the JSON of the first line
// "REPORT <json>" in its output; empty until one came.
std::string page_report(const std::filesystem::path& output);

// Polls `check` every 50 ms until it holds or `limit` passes.
bool eventually(const std::function<bool()>& check, std::chrono::milliseconds limit = 120s);

}  // namespace halvane::test
