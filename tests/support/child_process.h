// End-to-end test support: an X server of the test's own, a child program
// with its standard output read line by line, X tools run against that
// server, and a tiny HTTP server standing in for the engine's pages.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace halvane::e2e {

using namespace std::chrono_literals;

// A private folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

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
  int out_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// Xvfb on a free display, with a 1600x1000 screen of 24 bits.
class XServer {
 public:
  explicit XServer(const std::string& log_file);
  ~XServer();
  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Runs a shell command with DISPLAY set; its standard output, and its exit
// code through `code`.
std::string run_tool(const std::string& display, const std::string& command, int* code = nullptr);

// Answers GET requests on 127.0.0.1:<port> from a table of pages; every
// request for "/result?<name>=<value>" is recorded (value percent-decoded).
class PageServer {
 public:
  PageServer(int port, std::map<std::string, std::string> pages);
  ~PageServer();
  bool ok() const { return fd_ >= 0; }
  // The recorded value of `name`, once it arrived.
  std::optional<std::string> wait_for_result(const std::string& name,
                                             std::chrono::milliseconds timeout);

 private:
  void serve();
  int fd_ = -1;
  std::map<std::string, std::string> pages_;
  std::mutex mutex_;
  std::map<std::string, std::string> results_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace halvane::e2e
