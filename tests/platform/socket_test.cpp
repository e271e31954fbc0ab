/*
 * Exercises the TCP stream helpers against a loopback peer whose handler runs on its own thread
 * with the accepted descriptor: connecting, moving and closing a stream, a refused port, capped
 * reads, read timeouts and writes to a reset peer. Each test checks the result either through the
 * returned `Error` or directly on the raw descriptor with `fcntl`.
 */
#include "platform/socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <utility>

#include "platform/unique_fd.h"
#include "support/loopback.h"

namespace halvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(TcpStream, ConnectGivesACloseOnExecBlockingSocket) {
  test::LoopbackPeer peer([](UniqueFd fd) { test::drain(fd.get()); });
  auto stream = tcp_connect_timeout(Ipv4Endpoint::loopback(peer.port()), 500ms);
  ASSERT_TRUE(stream) << stream.error().text;
  const int fd = stream->native_handle();
  // The flags are read from the descriptor itself, so they show what the connect left behind, not
  // what was asked for.
  EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  EXPECT_FALSE(::fcntl(fd, F_GETFL) & O_NONBLOCK);

  TcpStream moved = std::move(*stream);
  EXPECT_FALSE(stream->is_open());
  tcp_close(moved);
  EXPECT_FALSE(moved.is_open());
  // `fcntl` failing on the saved number shows that `tcp_close` closed the descriptor, not merely
  // dropped it from the stream.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  tcp_close(moved);  // closing twice does nothing
}

TEST(TcpStream, RefusedConnectionIsAnOsError) {
  test::ClosedPort closed;
  auto stream = tcp_connect_timeout(Ipv4Endpoint::loopback(closed.port()), 500ms);
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error(), Error::os(ECONNREFUSED));
}

// A peer that floods is read up to the limit and no further; the buffer
// does not hold more than the limit.
TEST(TcpStream, ReadToEndStopsAtTheLimit) {
  test::LoopbackPeer peer([](UniqueFd fd) {
    const std::string filler(10000, 'z');
    while (::send(fd.get(), filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
    }
  });
  // 50001 is no multiple of the peer's 10000-byte sends, so the read must stop inside a send; 1 is
  // the smallest limit.
  for (std::size_t limit : {std::size_t{65536}, std::size_t{50001}, std::size_t{1}}) {
    auto stream = tcp_connect_timeout(Ipv4Endpoint::loopback(peer.port()), 500ms);
    ASSERT_TRUE(stream);
    // Without timeouts a stuck read would hang the test instead of failing it.
    ASSERT_TRUE(tcp_set_timeouts(*stream, 3000ms, 3000ms));
    // The read appends: "ab" must survive, so `limit` 50001 gives 50003 bytes.
    std::string buffer = "ab";
    ASSERT_TRUE(tcp_read_to_end(*stream, buffer, limit));
    EXPECT_EQ(buffer.size(), 2 + limit);
    // The floor of 30 leaves room for the small-buffer capacity a short string has anyway.
    EXPECT_LE(buffer.capacity(), std::max<std::size_t>(2 + limit, 30));
    EXPECT_EQ(buffer.substr(0, 3), "abz");
  }
}

TEST(TcpStream, ReadTimeOutKeepsWhatArrived) {
  test::LoopbackPeer peer([](UniqueFd fd) {
    test::send_all(fd.get(), "partial");
    test::drain(fd.get());
  });
  auto stream = tcp_connect_timeout(Ipv4Endpoint::loopback(peer.port()), 500ms);
  ASSERT_TRUE(stream);
  ASSERT_TRUE(tcp_set_timeouts(*stream, 200ms, 200ms));
  std::string buffer;
  auto read = tcp_read_to_end(*stream, buffer, 1000);
  ASSERT_FALSE(read);
  // The timeout comes back as EAGAIN, and the bytes read before it stay in the buffer.
  EXPECT_EQ(read.error().code, EAGAIN);
  EXPECT_EQ(buffer, "partial");
}

TEST(TcpStream, WriteToAClosedPeerFailsWithoutSignal) {
  std::promise<void> reset;
  auto was_reset = reset.get_future();
  test::LoopbackPeer peer([&reset](UniqueFd fd) {
    test::close_with_reset(std::move(fd));
    reset.set_value();
  });
  auto stream = tcp_connect_timeout(Ipv4Endpoint::loopback(peer.port()), 500ms);
  ASSERT_TRUE(stream);
  // The write must only start once the peer has reset the connection.
  ASSERT_EQ(was_reset.wait_for(20s), std::future_status::ready);
  // A megabyte needs more than one send, so a failure is reached even if the first send is still
  // accepted.
  const std::string big(1 << 20, 'x');
  auto written = tcp_write_all(*stream, big);  // SIGPIPE would end the test
  ASSERT_FALSE(written);
  // Which of the two codes comes back depends on when the reset is noticed.
  EXPECT_TRUE(written.error().code == EPIPE || written.error().code == ECONNRESET)
      << written.error().text;
}

}  // namespace
}  // namespace halvane::platform
