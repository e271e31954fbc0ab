// One running instance per user: the folder, the lock, the socket and the
// hand-over, against real sockets and files.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "support/files.h"
#include "support/namespaces.h"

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

TEST(HandoverMessage, OverTheCapGoesWithoutItsArguments) {
  std::string big(kMaxHandoverBytes / 2, 'x');
  Handover at_cap{"/w", {std::string(kMaxHandoverBytes - 3, 'a')}};
  EXPECT_EQ(fitting_handover(at_cap), at_cap);
  EXPECT_EQ(fitting_handover({"/w", {"p", big, big}}), (Handover{"/w", {}}));
}

// `dir` made with its parents, private to this user.
std::filesystem::path made_private(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0700);
  return dir;
}

// A private instance folder inside a scratch folder.
InstanceFolder private_folder(const TempDir& scratch) {
  return open_private_folder(made_private(scratch / "data" / "instance")).value();
}

bool is_running(const Result<std::variant<RunningInstance, LaterLaunch>>& claim) {
  return claim && std::holds_alternative<RunningInstance>(*claim);
}

// A service on a thread of its own that acknowledges what it gets.
class Serving {
 public:
  explicit Serving(HandoverListener listener)
      : service_(HandoverService::create(std::move(listener)).value()) {
    thread_ = std::thread([this] {
      service_.serve([this](Handover h, HandoverConnection c) {
        {
          std::lock_guard lock(mutex_);
          got_.push_back(std::move(h));
        }
        c.acknowledge();
      });
    });
  }
  ~Serving() {
    service_.stop();
    thread_.join();
  }
  std::vector<Handover> got() {
    std::lock_guard lock(mutex_);
    return got_;
  }

 private:
  HandoverService service_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Handover> got_;
};

// Folders that are no private folder of this user, made in `s`.
struct NotPrivate {
  const char* name;
  std::function<std::filesystem::path(const TempDir& s)> make;
};

const NotPrivate kNotPrivate[] = {
    {"a file",
     [](const TempDir& s) {
       test::write_bytes(s / "file", "x");
       return s / "file";
     }},
    {"open to others",
     [](const TempDir& s) {
       auto dir = made_private(s / "open");
       ::chmod(dir.c_str(), 0755);
       return dir;
     }},
    {"open to the group",
     [](const TempDir& s) {
       auto dir = made_private(s / "group");
       ::chmod(dir.c_str(), 0750);
       return dir;
     }},
    {"another user's",
     [](const TempDir& s) {
       auto dir = made_private(s / "theirs");
       EXPECT_EQ(::chown(dir.c_str(), 12345, 12345), 0);
       return dir;
     }},
    {"a link to a private folder",
     [](const TempDir& s) {
       std::filesystem::create_directory_symlink(made_private(s / "target"), s / "planted");
       return s / "planted";
     }},
};

TEST(InstanceFolder, OnlyAFolderPrivateToThisUserIsUsed) {
  TempDir s;
  auto dir = made_private(s / "private");
  auto folder = open_private_folder(dir);
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_EQ(folder->path(), dir);
  EXPECT_FALSE(open_private_folder(s / "missing")) << "never made here";
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  for (const auto& c : kNotPrivate) {
    EXPECT_FALSE(open_private_folder(c.make(s))) << c.name;
  }
}

// Where the lock goes, for each runtime folder, and each state of the
// system's runtime folder for this user.
TEST(InstanceFolder, IsTheLoginsRuntimeFolderElseOneUnderTheAccountsHome) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ASSERT_EQ(test::cover_login_folders(), "");
  const std::filesystem::path login = "/run/user/" + std::to_string(::geteuid());
  const std::filesystem::path home_folder =
      std::filesystem::path(::getpwuid(::geteuid())->pw_dir) / ".local/state" / kId;
  // Each login state in turn: none, one that is not private, a private one.
  for (int state = 0; state < 3; ++state) {
    if (state == 1) {
      std::filesystem::create_directories(login);
      ::chmod(login.c_str(), 0755);
    }
    if (state == 2) ::chmod(login.c_str(), 0700);
    const std::filesystem::path fallback = state == 2 ? login : home_folder;
    TempDir s;
    auto check = [&](const std::string& name, const std::optional<std::string>& runtime,
                     bool used) {
      SCOPED_TRACE(name + ", login folder state " + std::to_string(state));
      runtime ? ::setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : ::unsetenv("XDG_RUNTIME_DIR");
      auto folder = open_instance_folder(kId);
      ASSERT_TRUE(folder) << folder.error().text;
      EXPECT_EQ(folder->path(), used ? std::filesystem::path(*runtime) : fallback);
      struct stat st {};
      ASSERT_EQ(::lstat(folder->path().c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    };
    check("private", made_private(s / "run").string(), true);
    // Libraries of the process would make it on demand: made here first.
    check("missing", (s / "gone" / "run").string(), true);
    check("relative", "run", false);
    check("empty", "", false);
    check("unset", std::nullopt, false);
    for (const auto& c : kNotPrivate) check(c.name, c.make(s).string(), false);
  }
  ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(InstanceClaim, FirstRunsLaterOnesHandOverUntilTheLockGoes) {
  TempDir s;
  InstanceFolder folder = private_folder(s);
  auto first = claim_instance(folder, kId);
  ASSERT_TRUE(is_running(first));
  struct stat st {};
  const auto socket_file = folder.path() / (kId + "-sic");
  ASSERT_EQ(::lstat(socket_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u) << "the socket is this user's alone";

  auto second = claim_instance(folder, kId);
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<LaterLaunch>(*second));
  // A later launch never removes the running instance's socket.
  EXPECT_EQ(::lstat(socket_file.c_str(), &st), 0);

  first = Error::message("released");  // drops the lock and the listener
  EXPECT_NE(::lstat(socket_file.c_str(), &st), 0) << "the listener removes its socket file";
  EXPECT_TRUE(is_running(claim_instance(folder, kId)));
}

TEST(InstanceClaim, ReplacesAStaleSocketLeftByADeadInstance) {
  TempDir s;
  InstanceFolder folder = private_folder(s);
  UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (folder.path() / (kId + "-sic")).string();
  std::strcpy(addr.sun_path, path.c_str());
  ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  stale.reset();  // a socket file that nobody listens on

  auto claim = claim_instance(folder, kId);
  ASSERT_TRUE(is_running(claim));
  Serving serving(std::move(std::get<RunningInstance>(*claim).listener));
  EXPECT_TRUE(hand_over(folder, kId, {"/w", {"p"}}));
}

TEST(Handover, ReachesTheRunningInstanceAndWaitsForItsAnswer) {
  TempDir s;
  InstanceFolder folder = private_folder(s);
  auto claim = claim_instance(folder, kId);
  ASSERT_TRUE(is_running(claim));
  auto service = HandoverService::create(std::move(std::get<RunningInstance>(*claim).listener));
  ASSERT_TRUE(service);

  std::promise<Handover> got;
  std::thread server([&] {
    service->serve([&](Handover h, HandoverConnection c) {
      // Answer a little later: the later launch must still be waiting.
      std::this_thread::sleep_for(100ms);
      got.set_value(std::move(h));
      c.acknowledge();
    });
  });

  Handover sent{"/some/folder", {"/usr/bin/halvane", "--x", "a b"}};
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(hand_over(folder, kId, sent));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  EXPECT_EQ(got.get_future().get(), sent);

  service->stop();
  server.join();
}

TEST(Handover, GivesUpWhenNoInstanceAnswers) {
  TempDir s;
  // 40 tries, 25 ms apart: about one second, then an error.
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(hand_over(private_folder(s), kId, {"/w", {"p"}}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
}

TEST(Handover, WorksInAFolderWithALongPath) {
  TempDir s;
  std::filesystem::path dir = s.path();
  while (dir.native().size() < 200) dir /= "long-folder-name";
  auto folder = open_private_folder(made_private(dir));
  ASSERT_TRUE(folder);
  ASSERT_GT((folder->path() / (kId + "-sic")).native().size(), sizeof(sockaddr_un{}.sun_path));
  auto claim = claim_instance(*folder, kId);
  ASSERT_TRUE(is_running(claim)) << (claim ? "" : claim.error().text);
  Serving serving(std::move(std::get<RunningInstance>(*claim).listener));
  EXPECT_TRUE(hand_over(*folder, kId, {"/w", {"p"}}));
  EXPECT_EQ(serving.got(), (std::vector<Handover>{{"/w", {"p"}}}));
}

// A raw client of the running instance's socket.
UniqueFd raw_connect(const InstanceFolder& folder) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (folder.path() / (kId + "-sic")).string();
  std::strcpy(addr.sun_path, path.c_str());
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(HandoverService, DropsBrokenMessagesAndServesPeersAtOnce) {
  TempDir s;
  InstanceFolder folder = private_folder(s);
  auto claim = claim_instance(folder, kId);
  ASSERT_TRUE(is_running(claim));
  Serving serving(std::move(std::get<RunningInstance>(*claim).listener));

  // Each of these is closed without an answer.
  const std::string broken[] = {
      std::string("\x07\x06\x00\x00\xff\xff\xff\x7f", 8),  // 1543, ~2 GiB
      std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8),  // unknown code
  };
  for (const auto& bytes : broken) {
    UniqueFd fd = raw_connect(folder);
    (void)!::write(fd.get(), bytes.data(), bytes.size());
    char ack = 0;
    EXPECT_EQ(::read(fd.get(), &ack, 1), 0);
  }

  // Idle peers and half-sent messages stay open while a real later launch
  // comes in: one at a time, their read limits alone would outlast its wait.
  std::vector<UniqueFd> idle;
  for (int i = 0; i < 100; ++i) {
    UniqueFd fd = raw_connect(folder);
    if (i % 2) (void)!::write(fd.get(), "\x07\x06\x00\x00\x10\x00", 6);
    idle.push_back(std::move(fd));
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(hand_over(folder, kId, {"/ok", {std::to_string(i)}}));
  idle.clear();
  EXPECT_EQ(serving.got().size(), 3u);
}

TEST(HandoverService, NeitherSideDealsWithAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  TempDir s;
  // A folder both users may reach, so that only the peer check stands.
  std::filesystem::create_directory(s / "shared");
  ::chmod(s.path().c_str(), 0755);
  ::chmod((s / "shared").c_str(), 0777);
  auto open_shared = [&] {
    UniqueFd dir(::open((s / "shared").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return InstanceFolder(std::move(dir), s / "shared");
  };

  // Another user's instance: this user's later launch hands nothing over.
  int ready_ends[2];
  ASSERT_EQ(::pipe(ready_ends), 0);
  UniqueFd ready_read(ready_ends[0]), ready_write(ready_ends[1]);
  pid_t other = ::fork();
  if (other == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    InstanceFolder folder = open_shared();
    auto claim = claim_instance(folder, kId);
    if (!is_running(claim)) _exit(3);
    ::chmod((s / "shared" / (kId + "-sic")).c_str(), 0777);
    (void)!::write(ready_write.get(), "r", 1);
    // The launch connects, sees whose socket it is and sends nothing.
    int listener = std::get<RunningInstance>(*claim).listener.native_handle();
    pollfd p{listener, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) _exit(4);
    UniqueFd fd(::accept(listener, nullptr, nullptr));
    char byte = 0;
    _exit(fd && ::read(fd.get(), &byte, 1) == 0 ? 0 : 5);
  }
  char r = 0;
  ASSERT_EQ(::read(ready_read.get(), &r, 1), 1);
  EXPECT_FALSE(hand_over(open_shared(), kId, {"/w", {"secret-arg"}}));
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::filesystem::remove(s / "shared" / (kId + "-sic"));
  std::filesystem::remove(s / "shared" / (kId + "-sim"));

  // This user's instance: another user's launch is not served.
  InstanceFolder folder = open_shared();
  auto claim = claim_instance(folder, kId);
  ASSERT_TRUE(is_running(claim));
  ::chmod((s / "shared" / (kId + "-sic")).c_str(), 0777);
  Serving serving(std::move(std::get<RunningInstance>(*claim).listener));
  pid_t launch = ::fork();
  if (launch == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(2);
    // Its own peer check refuses us first; a raw client is dropped as well.
    if (hand_over(open_shared(), kId, {"/w", {"p"}})) _exit(3);
    UniqueFd fd = raw_connect(open_shared());
    std::string message("\x07\x06\x00\x00\x02\x00\x00\x00/w", 10);
    // The instance may have dropped it already: no SIGPIPE for that.
    (void)!::send(fd.get(), message.data(), message.size(), MSG_NOSIGNAL);
    // Closed unanswered: at its end, or reset with the message unread.
    char ack = 0;
    _exit(::read(fd.get(), &ack, 1) <= 0 ? 0 : 4);
  }
  ASSERT_EQ(::waitpid(launch, &status, 0), launch);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(serving.got().empty());
}

TEST(CurrentLaunch, IsThisProcesssFolderAndCommandLine) {
  Handover launch = current_launch();
  EXPECT_EQ(launch.working_dir, std::filesystem::current_path().string());
  ASSERT_FALSE(launch.args.empty());
  EXPECT_NE(launch.args[0].find("platform_tests"), std::string::npos);
}

}  // namespace
}  // namespace halvane::platform
