// A real TCP listener on 127.0.0.1 at a port the system picks, that serves
// each accepted connection with a test's behaviour on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace halvane::test {

class LoopbackPeer {
 public:
  // `serve` gets the accepted socket and closes it when it is done.
  using Behaviour = std::function<void(int fd)>;

  explicit LoopbackPeer(Behaviour serve, int backlog = 16);
  ~LoopbackPeer();
  LoopbackPeer(const LoopbackPeer&) = delete;
  LoopbackPeer& operator=(const LoopbackPeer&) = delete;

  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  void run();

  int listener_ = -1;
  uint16_t port_ = 0;
  Behaviour serve_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// Reads until the end of an HTTP head ("\r\n\r\n") or of the stream, with a
// time limit that only guards against hangs.
std::string read_head(int fd);
// Reads until the peer closes or an error; returns what arrived.
std::string drain(int fd);
void send_all(int fd, std::string_view bytes);
// Closes so that the peer sees a reset instead of an orderly end.
void close_with_reset(int fd);

// A port on 127.0.0.1 that is bound but not listening: connecting is refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace halvane::test
