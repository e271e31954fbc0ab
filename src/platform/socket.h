// IPv4 TCP client connections with time limits, for short request/reply
// exchanges such as the engine's health probe.
//
// A TcpStream owns one connected socket and closes it exactly once: on
// tcp_close, on move-assignment over it, or when it is destroyed. Sockets are
// made close-on-exec, so child processes never inherit them. Writes never
// raise SIGPIPE; a peer that has gone away is an ordinary error.
//
// Every call blocks the calling thread for at most the limits it is given (or
// that tcp_set_timeouts set); none touches shared state. A TcpStream may move
// between threads but is used by one thread at a time.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/unique_fd.h"

namespace halvane::platform {

// An IPv4 address and a TCP port, both in host order (the octets as written:
// {127, 0, 0, 1}).
struct Ipv4Endpoint {
  std::array<uint8_t, 4> address{};
  uint16_t port = 0;

  static constexpr Ipv4Endpoint loopback(uint16_t port) { return {{127, 0, 0, 1}, port}; }
  bool operator==(const Ipv4Endpoint&) const = default;
};

class TcpStream {
 public:
  TcpStream() = default;                   // holds no socket
  explicit TcpStream(int fd) : fd_(fd) {}  // takes ownership of a connected socket

  bool is_open() const { return fd_.valid(); }
  // The socket, still owned by this stream. POSIX backends only.
  int native_handle() const { return fd_.get(); }
  void close() { fd_.reset(); }

 private:
  UniqueFd fd_;
};

// A new connection to `to`, made within `timeout` (non-blocking connect, then
// a wait for the socket to become writable, then its pending error). The
// stream is blocking again when returned. No second attempt is made; a
// refused, reset or timed-out connection is an error (ETIMEDOUT for the
// limit).
Result<TcpStream> tcp_connect_timeout(const Ipv4Endpoint& to, std::chrono::milliseconds timeout);

// Sets the receive time-out, then the send time-out. A zero duration means
// "wait forever"; a negative one counts as 1 ms.
Result<void> tcp_set_timeouts(TcpStream& stream, std::chrono::milliseconds receive,
                              std::chrono::milliseconds send);

// Sends all of `bytes`, sending the rest again after a partial send. Fails on
// the first send that fails (a timed-out send included) or that sends nothing;
// an interrupted send is not a failure and is simply made again.
Result<void> tcp_write_all(TcpStream& stream, std::string_view bytes);

// Appends what the peer sends to `buffer` until the end of the stream, a
// failing receive (a timed-out one included), or until `buffer` has grown by
// `limit` bytes; once the limit is reached no further receive is made. Bytes
// received before a failure stay in `buffer`. An interrupted receive is made
// again. The buffer, its capacity included, never grows past its starting
// size plus `limit`.
Result<void> tcp_read_to_end(TcpStream& stream, std::string& buffer, std::size_t limit);

// Closes the socket now (no shutdown first). Closing a stream that holds no
// socket does nothing.
void tcp_close(TcpStream& stream);

}  // namespace halvane::platform
