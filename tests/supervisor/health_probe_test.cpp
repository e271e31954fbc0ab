/*
 * Tests probe_engine against loopback peers, each playing a scripted part on every connection it
 * accepts, and check which of the three HealthProbe results comes back. The cases show that a
 * reply counts as healthy when it starts with the exact, case-sensitive bytes HTTP/1. and contains
 * "ok":true, "version": and "site": anywhere in the bytes read, in any order and under any status.
 * No connection at all gives NoAnswer. A connection whose reply fails that test, is empty, is
 * reset or never comes gives Foreign. The timing checks bound the connect limit from below at 450
 * ms and the receive time-out at 2.9 s.
 */
#include "supervisor/health_probe.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "support/loopback.h"

namespace halvane::supervisor {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::UniqueFd;
using test::LoopbackPeer;

// The smallest ordinary reply that passes the healthy test.
const std::string kHealthy =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"ok\":true,\"version\":\"1.4.2\",\"site\":\"Main\"}";

// Answers one request with `reply` and closes.
LoopbackPeer::Behaviour answer(std::string reply) {
  // The reply is captured by value so the behaviour outlives the argument. The request head is
  // read first so the reply never goes out before the request.
  return [reply](UniqueFd fd) {
    test::read_head(fd.get());
    test::send_all(fd.get(), reply);
  };
}

TEST(ProbeEngine, SendsExactlyTheSixtyFourRequestBytes) {
  std::mutex m;
  std::string received;
  // The peer runs on its own thread, so received is guarded by m. After its reply it shuts down
  // its write side, then drains everything the probe sends until it closes.
  LoopbackPeer peer([&](UniqueFd fd) {
    std::string head = test::read_head(fd.get());
    test::send_all(fd.get(), kHealthy);
    ::shutdown(fd.get(), SHUT_WR);
    head += test::drain(fd.get());  // whatever else the probe sends before it closes
    std::lock_guard lock(m);
    received = head;
  });
  // The request is checked only after the probe returns.
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
  // The peer records after the probe has closed; wait for it.
  for (int i = 0; i < 500; ++i) {
    // Polls for up to 500 × 10 ms = 5 s.
    std::lock_guard lock(m);
    if (!received.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  std::lock_guard lock(m);
  EXPECT_EQ(received, "GET /api/health HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(received.size(), 64u);
}

// Each case pins one edge of the classification. Header text, invalid UTF-8 and a 503 status do
// not matter. A prefix that is absent, lower-case, starts with a space or names HTTP/2 rejects the
// reply, as do "ok":false, a space after the colon, or a missing member.
TEST(ProbeEngine, ClassifiesReplies) {
  struct Case {
    const char* name;
    std::string reply;
    HealthProbe want;
  } cases[] = {
      {"healthy", kHealthy, HealthProbe::Healthy},
      {"status 503 still healthy",
       "HTTP/1.1 503 Service Unavailable\r\n\r\n{\"site\":1,\"version\":2,\"ok\":true}",
       HealthProbe::Healthy},
      {"member in a header",
       "HTTP/1.0 200 OK\r\nX-A: \"site\":\r\n\r\n\"ok\":true \"version\":", HealthProbe::Healthy},
      {"bare prefix and members", "HTTP/1.\"ok\":true\"version\":\"site\":", HealthProbe::Healthy},
      {"invalid UTF-8 around patterns",
       "HTTP/1.0 200\r\n\r\n\xFF\"ok\":true\xC3\"version\":\xE2\x82\"site\":\xF0",
       HealthProbe::Healthy},
      {"empty reply", "", HealthProbe::Foreign},
      {"shorter than prefix", "HTTP/1", HealthProbe::Foreign},
      {"HTTP/2", "HTTP/2 200\r\n\r\n{\"ok\":true,\"version\":1,\"site\":1}", HealthProbe::Foreign},
      {"lower-case prefix", "http/1.0 200\r\n\r\n{\"ok\":true,\"version\":1,\"site\":1}",
       HealthProbe::Foreign},
      {"space before prefix", " HTTP/1.0 200\r\n\r\n{\"ok\":true,\"version\":1,\"site\":1}",
       HealthProbe::Foreign},
      {"ok false", "HTTP/1.0 200\r\n\r\n{\"ok\":false,\"version\":1,\"site\":1}",
       HealthProbe::Foreign},
      {"space after ok colon", "HTTP/1.0 200\r\n\r\n{\"ok\": true,\"version\":1,\"site\":1}",
       HealthProbe::Foreign},
      {"no site", "HTTP/1.0 200\r\n\r\n{\"ok\":true,\"version\":1}", HealthProbe::Foreign},
      {"no version", "HTTP/1.0 200\r\n\r\n{\"ok\":true,\"site\":1}", HealthProbe::Foreign},
  };
  // Each case gets a fresh peer that answers once and closes.
  for (const auto& c : cases) {
    LoopbackPeer peer(answer(c.reply));
    EXPECT_EQ(probe_engine(peer.port()), c.want) << c.name;
  }
}

// A refused connection gives NoAnswer at once; the 5 s bound only catches a hang.
TEST(ProbeEngine, NothingListeningIsNoAnswer) {
  test::ClosedPort closed;
  const auto start = Clock::now();
  EXPECT_EQ(probe_engine(closed.port()), HealthProbe::NoAnswer);
  EXPECT_LT(Clock::now() - start, 5s);  // only catches a hang
}

// With IPV6_V6ONLY set, the socket is bound only to ::1, and the probe does not reach it.
TEST(ProbeEngine, ListenerOnlyOnIpv6LoopbackIsNoAnswer) {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(fd);
  int one = 1;
  ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // sin6_port is still zero, so the kernel picks the port; getsockname then reads it back. A
  // machine without ::1 skips the test.
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len);
  // The listener must be listening, so the probe connection is not simply refused.
  ASSERT_EQ(::listen(fd.get(), 4), 0);
  EXPECT_EQ(probe_engine(ntohs(addr.sin6_port)), HealthProbe::NoAnswer);
}

// A listener whose queue is full drops new connection attempts, so the
// connection is never made: the port counts as free after the connect limit.
TEST(ProbeEngine, ConnectionNotMadeInTimeIsNoAnswer) {
  LoopbackPeer full(nullptr, 0);
  std::vector<UniqueFd> fillers;
  // Four non-blocking connects return at once while they fill the listener's queue.
  for (int i = 0; i < 4; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(full.port());
    ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(std::move(fd));
  }
  // Gives the filler handshakes time to settle before the probe tries.
  std::this_thread::sleep_for(50ms);
  const auto start = Clock::now();
  EXPECT_EQ(probe_engine(full.port()), HealthProbe::NoAnswer);
  const auto took = Clock::now() - start;
  // The lower bound shows that the probe waited out its connect limit rather than failing at once.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 5s);
}

// Connected, then closed with no bytes: an empty reply, so Foreign.
TEST(ProbeEngine, AcceptAndCloseIsForeign) {
  LoopbackPeer peer([](UniqueFd) {});  // closes as the socket goes
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Foreign);
}

TEST(ProbeEngine, ResetIsForeign) {
  // Reset once the request comes: a reset before it could reach the probe
  // while it still waits for its connection, on a busy machine.
  LoopbackPeer peer([](UniqueFd fd) {
    // Waiting for the first request byte ensures the reset comes after the probe is connected.
    char first;
    (void)!::read(fd.get(), &first, 1);
    test::close_with_reset(std::move(fd));
  });
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Foreign);
}

// The peer never answers, so the probe gives up after its receive time-out; hence the 2.9 s lower
// bound.
TEST(ProbeEngine, SilentPeerIsForeignAfterTheReceiveTimeOut) {
  LoopbackPeer peer([](UniqueFd fd) {
    test::drain(fd.get());  // reads the request, answers nothing, waits for the close
  });
  const auto start = Clock::now();
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Foreign);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 20s);
}

// The probe reads until end of stream or time-out, so a healthy reply on a connection that stays
// open counts only once the time-out ends the read.
TEST(ProbeEngine, HealthyReplyOnAConnectionLeftOpenCountsAfterTheTimeOut) {
  LoopbackPeer peer([](UniqueFd fd) {
    test::read_head(fd.get());
    test::send_all(fd.get(), kHealthy);
    test::drain(fd.get());
  });
  const auto start = Clock::now();
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
  EXPECT_GE(Clock::now() - start, 2900ms);
}

// Bytes already received still count when a reset follows. The 50 ms pause lets the reply arrive
// first.
TEST(ProbeEngine, HealthyReplyFollowedByResetIsHealthy) {
  LoopbackPeer peer([](UniqueFd fd) {
    test::read_head(fd.get());
    test::send_all(fd.get(), kHealthy);
    std::this_thread::sleep_for(50ms);
    test::close_with_reset(std::move(fd));
  });
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
}

// TCP_NODELAY sends each byte as its own write, so the probe must gather the reply across many
// reads.
TEST(ProbeEngine, ReplyInManySmallWritesIsHealthy) {
  LoopbackPeer peer([](UniqueFd fd) {
    int one = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    test::read_head(fd.get());
    for (char c : kHealthy) {
      test::send_all(fd.get(), std::string_view(&c, 1));
      std::this_thread::sleep_for(1ms);
    }
  });
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
}

TEST(ProbeEngine, OnlyTheFirst64KiBCount) {
  const std::string head = "HTTP/1.0 200 OK\r\n\r\n";
  // The last pattern ends exactly at byte 65,536, or one byte past it.
  const std::string members = "{\"ok\":true,\"version\":1,\"site\":";
  // head is 19 bytes and members 30, so the padding is 65536 − 19 − 30 = 65487 spaces. The final
  // colon then sits at byte 65,536, the last byte read. past_limit adds one more space, pushing
  // that colon past the limit.
  const std::string at_limit =
      head + std::string(PROBE_REPLY_LIMIT - head.size() - members.size(), ' ') + members;
  const std::string past_limit =
      head + std::string(PROBE_REPLY_LIMIT - head.size() - members.size() + 1, ' ') + members;
  ASSERT_EQ(at_limit.size(), 65536u);
  {
    // The 100000 x bytes after the limit are never looked at.
    LoopbackPeer peer(answer(at_limit + std::string(100000, 'x')));
    EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
  }
  {
    LoopbackPeer peer(answer(past_limit));
    EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Foreign);
  }
}

// A peer that never stops sending: the probe reads to the limit and closes,
// without waiting for an end that never comes.
TEST(ProbeEngine, FloodingPeerIsCutOffAtTheLimit) {
  // One run floods from the first byte, the other after a healthy reply; both must end at the
  // limit.
  for (bool healthy_start : {false, true}) {
    std::atomic<bool> stopped{false};
    LoopbackPeer peer([&](UniqueFd fd) {
      test::read_head(fd.get());
      // The healthy run sends kHealthy padded with z to 16384 bytes. The other sends 16384 z
      // bytes, the same as an empty block padded out.
      std::string block = healthy_start ? kHealthy : std::string();
      block.resize(16384, 'z');
      test::send_all(fd.get(), healthy_start ? block : std::string(16384, 'z'));
      const std::string filler(16384, 'z');
      // Keeps sending until send fails, which happens once the probe has closed. MSG_NOSIGNAL
      // stops the broken pipe from raising SIGPIPE.
      while (::send(fd.get(), filler.data(), filler.size(), MSG_NOSIGNAL) > 0) {
      }
      stopped = true;  // the probe has closed the connection
    });
    const auto start = Clock::now();
    EXPECT_EQ(probe_engine(peer.port()),
              healthy_start ? HealthProbe::Healthy : HealthProbe::Foreign);
    // Under 2.5 s, which is below the 2.9 s that a time-out takes.
    EXPECT_LT(Clock::now() - start, 2500ms);  // well before any time-out
    // Waits up to 5 s for the peer to see the close.
    for (int i = 0; i < 500 && !stopped; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(stopped);
  }
}

// Two probes to one peer must show two accepted connections.
TEST(ProbeEngine, EachProbeMakesItsOwnConnection) {
  LoopbackPeer peer(answer(kHealthy));
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
  EXPECT_EQ(probe_engine(peer.port()), HealthProbe::Healthy);
  EXPECT_EQ(peer.accepted(), 2);
}

}  // namespace
}  // namespace halvane::supervisor
