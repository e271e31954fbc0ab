/*
 * Wraps POSIX TCP sockets as blocking streams. tcp_connect_timeout connects a non-blocking socket
 * so that the wait can be bounded by a deadline, then makes the socket blocking again. Later sends
 * and receives are bounded only by the kernel timeouts that tcp_set_timeouts installs, because
 * tcp_write_all and tcp_read_to_end loop without limits of their own.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace halvane::platform {

namespace {

// Gives poll() the milliseconds left until the deadline, rounded up so that a deadline 0.3 ms away
// still waits 1 ms instead of returning at once. A passed deadline gives 0, which makes poll
// return immediately, and a very large one is clamped to INT_MAX.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(left.count());
}

Result<void> set_blocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return Error::last_os();
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (::fcntl(fd, F_SETFL, flags) < 0) return Error::last_os();
  return {};
}

// A negative duration must not become 0, which the kernel reads as "no
// time-out".
timeval to_timeval(std::chrono::milliseconds d) {
  if (d.count() < 0) d = std::chrono::milliseconds(1);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

}  // namespace

Result<TcpStream> tcp_connect_timeout(const Ipv4Endpoint& to, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return Error::last_os();
  TcpStream stream(fd);

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(to.port);
  std::memcpy(&addr.sin_addr.s_addr, to.address.data(), 4);

  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect normally answers EINPROGRESS, and an interrupted one carries on in
    // the background, so both cases wait for the socket to become writable.
    if (errno != EINPROGRESS && errno != EINTR) return Error::last_os();
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      // The time left is recomputed on each EINTR retry, so interruptions never stretch the wait
      // past the deadline.
      int n = ::poll(&p, 1, remaining_ms(deadline));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::last_os();
      }
      if (n == 0) return Error::os(ETIMEDOUT);
      break;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writability only means the attempt has finished; SO_ERROR says whether it failed, for
    // example with ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0) return Error::last_os();
    if (so_error != 0) return Error::os(so_error);
  }
  if (auto r = set_blocking(fd, true); !r) return r.error();
  return stream;
}

Result<void> tcp_set_timeouts(TcpStream& stream, std::chrono::milliseconds receive,
                              std::chrono::milliseconds send) {
  if (!stream.is_open()) return Error::os(EBADF);
  timeval rcv = to_timeval(receive);
  if (::setsockopt(stream.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0)
    return Error::last_os();
  timeval snd = to_timeval(send);
  if (::setsockopt(stream.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0)
    return Error::last_os();
  return {};
}

Result<void> tcp_write_all(TcpStream& stream, std::string_view bytes) {
  if (!stream.is_open()) return Error::os(EBADF);
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE signal;
    // after a partial send the loop advances the view and sends the rest.
    ssize_t n = ::send(stream.native_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    if (n == 0) return Error::message("failed to write whole buffer");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> tcp_read_to_end(TcpStream& stream, std::string& buffer, std::size_t limit) {
  if (!stream.is_open()) return Error::os(EBADF);
  // Received into a fixed chunk and appended, growing the buffer by doubling
  // but never past start + limit, so a peer that floods cannot make us hold
  // more than we would test.
  char chunk[8192];
  const std::size_t ceiling = buffer.size() + limit;
  std::size_t room = limit;
  // The loop ends at end of stream or once limit bytes have been appended; reaching the limit ends
  // it with success and leaves any later bytes unread. With a limit of 20000, the reads ask for
  // 8192, 8192 and then 3616 bytes.
  while (room > 0) {
    const std::size_t want = room < sizeof chunk ? room : sizeof chunk;
    ssize_t n;
    do {
      n = ::recv(stream.native_handle(), chunk, want, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Error::last_os();
    if (n == 0) break;
    const std::size_t got = static_cast<std::size_t>(n);
    const std::size_t needed = buffer.size() + got;
    if (needed > buffer.capacity()) {
      // For example, with capacity 15, size 10 and 8192 bytes received, doubling gives 30, which
      // is below the 8202 needed, so 8202 is used. Needed never passes the ceiling, because got
      // never exceeds room.
      std::size_t grown = buffer.capacity() * 2;
      if (grown < needed) grown = needed;
      if (grown > ceiling) grown = ceiling;
      // A fresh string gets exactly the capacity asked for; reserve() on a
      // grown one may round up past the ceiling.
      std::string larger;
      larger.reserve(grown);
      larger.append(buffer);
      buffer.swap(larger);
    }
    buffer.append(chunk, got);
    room -= got;
  }
  return {};
}

void tcp_close(TcpStream& stream) { stream.close(); }

}  // namespace halvane::platform
