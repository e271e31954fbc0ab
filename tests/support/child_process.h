// Child processes for tests: a program with its standard output read line by
// line, shell commands and X tools with what they print, and what /proc tells
// about this process and others.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace halvane::test {

using namespace std::chrono_literals;

class Child {
 public:
  // Starts `argv` with `env` added to (or, for an empty value, removed from)
  // this process's environment; standard output is read through a pipe,
  // standard error goes to a file.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& stderr_file);
  ~Child();  // kills a child that still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // The next line of standard output, or nothing when the time is up or the
  // output ended.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // Reads lines until one starts with `prefix`; returns it.
  std::optional<std::string> wait_for_line(const std::string& prefix,
                                           std::chrono::milliseconds timeout);
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // The exit code (128 + signal for a signal), or nothing on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  void signal(int sig);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  platform::UniqueFd out_;  // the read end of the child's standard output
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// Runs a shell command with DISPLAY set; its standard output, and its exit
// code through `code`.
std::string run_tool(const std::string& display, const std::string& command, int* code = nullptr);

// What a shell command printed and how it ended.
struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;  // standard output and standard error, as the shell merged them
};

// Runs `command` through the shell and collects what it prints.
RunResult run_command(const std::string& command);

// The number of descriptors this process has open now.
int open_descriptor_count();
// Whether any descriptor of this process refers to `path`.
bool holds_descriptor_of(const std::filesystem::path& path);
// 'R', 'S', 'Z', ... for a process, or 0 when it no longer exists.
char process_state(int pid);
// Whether the process exists and has not ended.
bool process_running(int pid);

}  // namespace halvane::test
