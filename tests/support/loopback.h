// Loopback servers for tests: a real TCP listener on 127.0.0.1 that serves
// each accepted connection with a test's behaviour on a thread of its own,
// and two behaviours built on it (one fixed reply; a table of pages).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"

namespace halvane::test {

class LoopbackPeer {
 public:
  // `serve` owns the accepted socket; it closes when `serve` lets it go.
  using Behaviour = std::function<void(platform::UniqueFd fd)>;

  // At a port the system picks.
  explicit LoopbackPeer(Behaviour serve, int backlog = 16);
  // At `port` of `address` (a loopback address); throws when it cannot
  // listen there. Tests on the fixed engine ports run in a network namespace
  // of their own.
  LoopbackPeer(uint16_t port, Behaviour serve, int backlog = 64, const char* address = "127.0.0.1");
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void run();

  platform::UniqueFd listener_;
  uint16_t port_ = 0;
  Behaviour serve_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Answers every connection with one fixed reply once the request's head
// arrived, and closes it.
class LoopbackListener {
 public:
  LoopbackListener(uint16_t port, std::string reply);
  int connections() const { return peer_.accepted(); }

 private:
  std::string reply_;
  LoopbackPeer peer_;
};

// Answers GET requests on <address>:<port> from a table of pages; every
// request for "/result?<name>=<value>" is recorded (value percent-decoded).
class PageServer {
 public:
  PageServer(uint16_t port, std::map<std::string, std::string> pages,
             const char* address = "127.0.0.1");
  bool ok() const { return peer_ != nullptr; }
  // The recorded value of `name`, once it arrived.
  std::optional<std::string> wait_for_result(const std::string& name,
                                             std::chrono::milliseconds timeout);
  // Every value of `name` that arrived so far, in order of arrival.
  std::vector<std::string> results(const std::string& name);

 private:
  void serve(platform::UniqueFd fd);

  std::map<std::string, std::string> pages_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<std::string, std::string> results_;
  std::map<std::string, std::vector<std::string>> all_results_;
  std::unique_ptr<LoopbackPeer> peer_;  // last: stops before the rest goes
};

// Reads until the end of an HTTP head ("\r\n\r\n") or of the stream, with a
// time limit that only guards against hangs.
std::string read_head(int fd);
// Reads until the peer closes or an error; returns what arrived.
std::string drain(int fd);
void send_all(int fd, std::string_view bytes);
// Closes so that the peer sees a reset instead of an orderly end.
void close_with_reset(platform::UniqueFd fd);

// A port on 127.0.0.1 that is bound but not listening: connecting is refused.
class ClosedPort {
 public:
  ClosedPort();
  uint16_t port() const { return port_; }

 private:
  platform::UniqueFd fd_;
  uint16_t port_ = 0;
};

}  // namespace halvane::test
