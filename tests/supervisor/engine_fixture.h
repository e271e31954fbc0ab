// A supervisor's world for one test: a resource folder whose engine is the
// fake engine, a data folder with site.yaml, a PATH of its own bin folder
// alone, a place for a fake `systemctl` (missing unless installed), a
// recording application with Engine registered, and the records that each run
// of the fake engine leaves. Every engine started from this process is killed
// when the fixture ends, recorded or not.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder.h"
#include "platform/process.h"
#include "supervisor/context.h"
#include "supervisor/engine_state.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/recording_app.h"

namespace halvane::test {

namespace fs = std::filesystem;

struct EngineRun {
  int pid = 0;
  std::string program;
  std::vector<std::string> args;
  std::string cwd;
  std::vector<std::string> env;  // every HALVANE_* variable, in order
  std::string stdin_target;
  std::string stdout_target;
  std::string stderr_target;
  std::vector<std::string> other_fds;
};

class EngineFixture {
 public:
  EngineFixture() {
    root_ = root_dir_.path();
    // Spaces and backslashes are ordinary characters of Linux file names;
    // both folders carry them, so every run shows they reach the engine as
    // they are.
    resource_dir_ = root_ / "Program Files" / "Hal\\vane";
    data_dir_ = root_ / "App Data\\Roaming" / "com.halvane.desktop";
    records_ = root_ / "records";
    bin_ = root_ / "bin";
    for (const auto& d : {resource_dir_ / "engine", resource_dir_ / "ui", resource_dir_ / "models",
                          data_dir_, records_, bin_}) {
      fs::create_directories(d);
    }
    fs::create_symlink(FAKE_ENGINE_PATH, engine_program());
    write_bytes(site_path(), "site: demo\n");
    auto folder = platform::Folder::open_private(data_dir_);
    if (!folder) throw std::runtime_error(folder.error().text);
    data_folder_ = std::make_shared<const platform::Folder>(std::move(*folder));
    ::setenv("FAKE_ENGINE_RECORD_DIR", records_.c_str(), 1);
    ::setenv("FAKE_ENGINE_RUNS", "", 1);
    ::unsetenv("FAKE_ENGINE_LOG_LINES");
    // Only our own bin folder: no real `sc` can be found by accident.
    if (const char* path = ::getenv("PATH")) saved_path_ = path;
    ::setenv("PATH", bin_.c_str(), 1);
    runtime_ = std::make_shared<RecordingRuntime>();
    runtime_->state().register_state<Engine>();
  }

  ~EngineFixture() {
    take_and_kill_engine();
    for (const auto& run : runs()) {
      if (run.pid > 0) ::kill(run.pid, SIGKILL);
    }
    // An engine that has not recorded itself yet, or one held by a poisoned
    // Engine, is still our child.
    kill_engine_children();
    ::setenv("PATH", saved_path_.c_str(), 1);
    for (const char* name :
         {"FAKE_SC_EXIT", "FAKE_SC_RECORD", "FAKE_SYSTEMCTL_EXIT", "FAKE_SYSTEMCTL_RECORD"}) {
      ::unsetenv(name);
    }
  }
  EngineFixture(const EngineFixture&) = delete;
  EngineFixture& operator=(const EngineFixture&) = delete;

  const fs::path& root() const { return root_; }
  const fs::path& resource_dir() const { return resource_dir_; }
  const fs::path& data_dir() const { return data_dir_; }
  // The data folder held open, as the program holds it.
  const std::shared_ptr<const platform::Folder>& data_folder() const { return data_folder_; }
  fs::path site_path() const { return data_dir_ / "site.yaml"; }
  fs::path engine_program() const { return resource_dir_ / "engine" / "halvane-engine"; }
  fs::path log_path() const { return data_dir_ / "engine.log"; }
  fs::path port_path() const { return data_dir_ / "engine_port"; }

  void set_runs(const std::string& runs) { ::setenv("FAKE_ENGINE_RUNS", runs.c_str(), 1); }

  // Puts a program named `sc` on PATH that exits with `exit_code`; what it
  // was asked, if it ever ran, is in sc_arguments().
  void install_sc(int exit_code) {
    fs::create_symlink(FAKE_SC_PATH, bin_ / "sc");
    ::setenv("FAKE_SC_EXIT", std::to_string(exit_code).c_str(), 1);
    ::setenv("FAKE_SC_RECORD", (root_ / "sc-args").c_str(), 1);
  }
  std::string sc_arguments() const { return read_bytes(root_ / "sc-args"); }

  // Where the service check is told to find systemctl; nothing is there
  // until install_systemctl().
  fs::path systemctl_path() const { return root_ / "sbin" / "systemctl"; }
  // Puts a fake systemctl at systemctl_path() that exits with `exit_code`;
  // its arguments and standard input are in systemctl_record().
  void install_systemctl(int exit_code) {
    fs::create_directories(systemctl_path().parent_path());
    fs::create_symlink(FAKE_SYSTEMCTL_PATH, systemctl_path());
    ::setenv("FAKE_SYSTEMCTL_EXIT", std::to_string(exit_code).c_str(), 1);
    ::setenv("FAKE_SYSTEMCTL_RECORD", (root_ / "systemctl-args").c_str(), 1);
  }
  std::string systemctl_record() const { return read_bytes(root_ / "systemctl-args"); }

  void remove_engine_program() { fs::remove(engine_program()); }

  supervisor::SupervisorContext context() const {
    return supervisor::SupervisorContext{app(), "main", data_folder_, resource_dir_, site_path()};
  }
  framework::WorkerHandle app() const {
    return framework::WorkerHandle(framework::AppHandle(runtime_));
  }
  RecordingRuntime& runtime() { return *runtime_; }
  RecordingWindow& window() { return *runtime_->main_window(); }
  Engine& engine() { return runtime_->state().lookup_state<Engine>(); }

  // The id of the process Engine holds, if any.
  std::optional<int> engine_pid() {
    auto owned = engine().owned.lock();
    if (!owned->child) return std::nullopt;
    return static_cast<int>(owned->child->id());
  }

  // What the desktop shell does at exit: close Engine, take the process out
  // and kill it without waiting. Returns the id of the process it killed.
  std::optional<int> take_and_kill_engine() {
    auto& state = engine();
    if (state.owned.is_poisoned()) return std::nullopt;
    auto owned = state.owned.lock();
    owned->closed = true;
    if (!owned->child) return std::nullopt;
    int pid = static_cast<int>(owned->child->id());
    (void)platform::kill_child(*owned->child);
    platform::drop_child(std::move(*owned->child));
    owned->child.reset();
    return pid;
  }

  // Poisons Engine's lock the way a panicking holder would.
  void poison_engine() {
    try {
      auto owned = engine().owned.lock();
      throw std::runtime_error("a holder fails");
    } catch (const std::runtime_error&) {
    }
  }

  // Every run of the fake engine so far, in order; waits (up to 10 s) for
  // each record to be complete.
  std::vector<EngineRun> runs() const {
    std::vector<EngineRun> result;
    for (int n = 1;; ++n) {
      fs::path file = records_ / ("run-" + std::to_string(n));
      if (!fs::exists(file)) break;
      result.push_back(read_run(file));
    }
    return result;
  }

  // Waits (up to 10 s) until run n of the engine has recorded itself.
  EngineRun wait_for_run(int n) const {
    fs::path file = records_ / ("run-" + std::to_string(n));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return read_run(file);
  }

 private:
  // SIGKILL to every child of this process that runs the fake engine.
  static void kill_engine_children() {
    std::error_code ec;
    const fs::path engine = fs::canonical(FAKE_ENGINE_PATH, ec);
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      int pid = std::atoi(e.path().filename().c_str());
      if (pid <= 0) continue;
      std::string stat = read_bytes(e.path() / "stat");
      auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream fields(stat.substr(close + 2));
      char state = 0;
      int parent = 0;
      fields >> state >> parent;
      std::error_code link_ec;
      if (parent == ::getpid() && fs::read_symlink(e.path() / "exe", link_ec) == engine) {
        ::kill(pid, SIGKILL);
      }
    }
  }

  static EngineRun read_run(const fs::path& file) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      text = read_bytes(file);
      if (text.size() >= 4 && text.compare(text.size() - 4, 4, "end\n") == 0) break;
      if (std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EngineRun run;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      auto tab = line.find('\t');
      std::string key = line.substr(0, tab);
      std::string value = tab == std::string::npos ? "" : line.substr(tab + 1);
      if (key == "pid") run.pid = std::stoi(value);
      if (key == "program") run.program = value;
      if (key == "arg") run.args.push_back(value);
      if (key == "cwd") run.cwd = value;
      if (key == "env") run.env.push_back(value);
      if (key == "stdin") run.stdin_target = value;
      if (key == "stdout") run.stdout_target = value;
      if (key == "stderr") run.stderr_target = value;
      if (key == "fd") run.other_fds.push_back(value);
    }
    return run;
  }

  test::TempDir root_dir_;
  fs::path root_;
  fs::path resource_dir_;
  fs::path data_dir_;
  std::shared_ptr<const platform::Folder> data_folder_;
  fs::path records_;
  fs::path bin_;
  std::string saved_path_ = "/usr/bin:/bin";
  std::shared_ptr<RecordingRuntime> runtime_;
};

}  // namespace halvane::test
