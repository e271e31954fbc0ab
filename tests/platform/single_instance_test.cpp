// One running instance per user: the lock, the socket and the hand-over.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "support/files.h"

namespace halvane::platform {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

const std::string kId = "org.example.test";

TEST(HandoverMessage, CarriesFolderAndArgumentsExactly) {
  const Handover cases[] = {
      {"/home/u", {}},
      {"/home/u", {"/usr/bin/halvane"}},
      {"/a b", {"/usr/bin/halvane", "", "--flag", "x|y", "caf\xc3\xa9"}},
      {"", {"prog"}},
  };
  for (const auto& h : cases) {
    auto back = decode_handover(kHandoverCode, encode_handover(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, h);
  }
  EXPECT_EQ(encode_handover({"/w", {"p", "a"}}), std::string("/w\0p\0a", 6));
}

TEST(HandoverMessage, OlderFormAndUnknownCodes) {
  auto legacy = decode_handover(kLegacyHandoverCode, std::string("/w|prog|arg\0ignored", 19));
  ASSERT_TRUE(legacy);
  EXPECT_EQ(*legacy, (Handover{"/w", {"prog", "arg"}}));
  EXPECT_FALSE(decode_handover(1544, "/w"));
  EXPECT_FALSE(decode_handover(0, ""));
}

bool is_running(const Result<std::variant<RunningInstance, LaterLaunch>>& claim) {
  return claim && std::holds_alternative<RunningInstance>(*claim);
}

TEST(InstanceClaim, FirstRunsLaterOnesHandOverUntilTheLockGoes) {
  TempDir dir;
  auto first = claim_instance(dir.path(), kId);
  ASSERT_TRUE(is_running(first));
  EXPECT_TRUE(std::get<RunningInstance>(*first).listener.is_open());
  struct stat st {};
  ASSERT_EQ(::lstat((dir / (kId + "-sic")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is this user's alone";

  auto second = claim_instance(dir.path(), kId);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<LaterLaunch>(*second));
  // A later launch never removes the running instance's socket.
  EXPECT_EQ(::lstat((dir / (kId + "-sic")).c_str(), &st), 0);

  first = Error::message("released");  // drops the lock and the listener
  EXPECT_TRUE(is_running(claim_instance(dir.path(), kId)));
}

TEST(InstanceClaim, ReplacesAStaleSocketLeftByADeadInstance) {
  TempDir dir;
  int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / (kId + "-sic")).string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(stale);  // a socket file that nobody listens on

  auto claim = claim_instance(dir.path(), kId);
  ASSERT_TRUE(is_running(claim));
  ASSERT_TRUE(std::get<RunningInstance>(*claim).listener.is_open());
}

TEST(Handover, ReachesTheRunningInstanceAndWaitsForItsAnswer) {
  TempDir dir;
  auto claim = claim_instance(dir.path(), kId);
  ASSERT_TRUE(is_running(claim));
  auto& listener = std::get<RunningInstance>(*claim).listener;

  std::promise<Handover> got;
  std::thread server([&] {
    bool first = true;
    serve_handovers(listener, [&](Handover h, HandoverConnection c) {
      if (!first) return;
      first = false;
      // Answer a little later: the later launch must still be waiting.
      std::this_thread::sleep_for(100ms);
      got.set_value(std::move(h));
      c.acknowledge();
    });
  });

  Handover sent{"/some/folder", {"/usr/bin/halvane", "--x", "a b"}};
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(hand_over(dir.path(), kId, sent));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(got.get_future().get(), sent);

  ::shutdown(listener.native_handle(), SHUT_RDWR);  // ends the service loop
  server.join();
}

TEST(Handover, GivesUpWhenNoInstanceAnswers) {
  TempDir dir;
  // 40 tries, 25 ms apart: about one second, then an error.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_over(dir.path(), kId, {"/w", {"p"}}));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 10s);
}

TEST(Handover, RefusesASocketOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a socket of another user";
  TempDir dir;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / (kId + "-sic")).string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);

  EXPECT_FALSE(hand_over(dir.path(), kId, {"/w", {"secret-arg"}}));
  // Nothing was connected, so nothing can be read from the listener.
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  EXPECT_LT(::accept(fd, nullptr, nullptr), 0);
  ::close(fd);
}

TEST(Handover, RunningInstanceDropsOversizedAndBrokenMessages) {
  TempDir dir;
  auto claim = claim_instance(dir.path(), kId);
  ASSERT_TRUE(is_running(claim));
  auto& listener = std::get<RunningInstance>(*claim).listener;
  std::vector<Handover> delivered;
  std::thread server([&] {
    serve_handovers(listener, [&](Handover h, HandoverConnection c) {
      delivered.push_back(std::move(h));
      c.acknowledge();
    });
  });

  auto raw_send = [&](const std::string& bytes) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = listener.path().string();
    std::strcpy(addr.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    (void)!::write(fd, bytes.data(), bytes.size());
    char ack = 0;
    ssize_t n = ::read(fd, &ack, 1);  // the server closes without an answer
    ::close(fd);
    return n;
  };
  std::string too_long("\x07\x06\x00\x00\xff\xff\xff\x7f", 8);  // 1543, ~2 GiB
  EXPECT_EQ(raw_send(too_long), 0);
  std::string unknown("\x01\x00\x00\x00\x00\x00\x00\x00", 8);
  EXPECT_EQ(raw_send(unknown), 0);
  EXPECT_EQ(raw_send(std::string("\x07\x06\x00\x00\x10\x00", 6)), 0);  // cut short

  // The service still answers a good hand-over afterwards.
  EXPECT_TRUE(hand_over(dir.path(), kId, {"/ok", {"p"}}));
  ::shutdown(listener.native_handle(), SHUT_RDWR);
  server.join();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].working_dir, "/ok");
}

TEST(InstanceFolder, RuntimeDirOrAPrivateFolderOfOurOwn) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(instance_folder().value(), "/run/user/4242");

  TempDir tmp;
  ::unsetenv("XDG_RUNTIME_DIR");
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  auto dir = instance_folder();
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(dir);
  struct stat st {};
  ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A folder that others may enter is refused, not used.
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  ::chmod(dir->c_str(), 0777);
  EXPECT_FALSE(instance_folder());
  // So is a link planted in its place.
  std::filesystem::remove(*dir);
  std::filesystem::create_directory_symlink(tmp.path(), *dir);
  EXPECT_FALSE(instance_folder());
  ::unsetenv("TMPDIR");
}

TEST(CurrentLaunch, IsThisProcesssFolderAndCommandLine) {
  Handover launch = current_launch();
  EXPECT_EQ(launch.working_dir, std::filesystem::current_path().string());
  ASSERT_FALSE(launch.args.empty());
  EXPECT_NE(launch.args[0].find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace halvane::platform
