// One running instance per user session (see single_instance.h).
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

namespace halvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

uint32_t get_u32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  return v;
}

std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return Error::os(ENAMETOOLONG);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for `events` on `fd` until `deadline`. False on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// One connection attempt to the running instance's socket; none when the
// socket is not there yet, refuses, or belongs to another user.
Result<int> connect_once(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Error::last_os();
  if (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
    return Error::message("the instance socket is not this user's");
  }
  auto addr = socket_address(path);
  if (!addr) return addr.error();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error::last_os();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    Error err = Error::last_os();
    ::close(fd);
    return err;
  }
  if (!peer_is_own_user(fd)) {
    ::close(fd);
    return Error::message("the running instance is not this user's");
  }
  return fd;
}

}  // namespace

std::string encode_handover(const Handover& handover) {
  std::string data = handover.working_dir;
  for (const auto& arg : handover.args) {
    data += '\0';
    data += arg;
  }
  return data;
}

std::optional<Handover> decode_handover(uint32_t code, std::string_view data) {
  Handover h;
  std::vector<std::string> parts;
  if (code == kHandoverCode) {
    parts = split(data, '\0');
  } else if (code == kLegacyHandoverCode) {
    parts = split(data.substr(0, data.find('\0')), '|');
  } else {
    return std::nullopt;
  }
  h.working_dir = std::move(parts.front());
  h.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return h;
}

Result<std::filesystem::path> instance_folder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/') return std::filesystem::path(runtime);

  const char* tmp = std::getenv("TMPDIR");
  std::filesystem::path base = (tmp && tmp[0] == '/') ? tmp : "/tmp";
  std::filesystem::path dir = base / ("halvane-" + std::to_string(geteuid()));
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::last_os();
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error::last_os();
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    return Error::message("the instance folder " + dir.native() + " is not private to this user");
  }
  return dir;
}

InstanceLock::~InstanceLock() { close_fd(fd_); }
InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

HandoverListener::~HandoverListener() {
  if (fd_ >= 0) ::unlink(path_.c_str());
  close_fd(fd_);
}
HandoverListener::HandoverListener(HandoverListener&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}
HandoverListener& HandoverListener::operator=(HandoverListener&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::unlink(path_.c_str());
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

Result<std::variant<RunningInstance, LaterLaunch>> claim_instance(
    const std::filesystem::path& folder, const std::string& identifier) {
  std::filesystem::path lock_path = folder / (identifier + "-sim");
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) return Error::last_os();
  InstanceLock lock(lock_fd);
  while (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::variant<RunningInstance, LaterLaunch>(LaterLaunch{});
    if (errno != EINTR) return Error::last_os();
  }

  RunningInstance running{std::move(lock), {}};
  std::filesystem::path sock_path = folder / (identifier + "-sic");
  auto addr = socket_address(sock_path);
  if (!addr) return std::variant<RunningInstance, LaterLaunch>(std::move(running));
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::variant<RunningInstance, LaterLaunch>(std::move(running));
  // Holding the lock, we are the only live instance: a socket file left
  // here belongs to one that died and may be replaced.
  ::unlink(sock_path.c_str());
  mode_t old_mask = ::umask(077);
  int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return std::variant<RunningInstance, LaterLaunch>(std::move(running));
  }
  running.listener = HandoverListener(fd, sock_path);
  return std::variant<RunningInstance, LaterLaunch>(std::move(running));
}

Result<void> hand_over(const std::filesystem::path& folder, const std::string& identifier,
                       const Handover& handover) {
  const auto deadline = Clock::now() + kHandoverWait;
  std::filesystem::path sock_path = folder / (identifier + "-sic");
  Result<int> connected = Error::message("no running instance answered");
  for (int attempt = 0; attempt < kHandoverConnectTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kHandoverConnectInterval);
    connected = connect_once(sock_path);
    if (connected) break;
  }
  if (!connected) return connected.error();
  int fd = *connected;

  std::string data = encode_handover(handover);
  if (data.size() > kMaxHandoverBytes) {
    ::close(fd);
    return Error::message("the launch is too large to hand over");
  }
  std::string message;
  put_u32(message, kHandoverCode);
  put_u32(message, static_cast<uint32_t>(data.size()));
  message += data;

  Result<void> outcome;
  size_t sent = 0;
  while (sent < message.size()) {
    if (!wait_for(fd, POLLOUT, deadline)) {
      outcome = Error::message("the running instance did not take the hand-over in time");
      break;
    }
    ssize_t n =
        ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      outcome = Error::last_os();
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (outcome) {
    char ack = 0;
    if (!wait_for(fd, POLLIN, deadline)) {
      outcome = Error::message("the running instance did not answer in time");
    } else if (::recv(fd, &ack, 1, MSG_DONTWAIT) != 1) {
      outcome = Error::message("the running instance closed the hand-over");
    }
  }
  ::close(fd);
  return outcome;
}

HandoverConnection::~HandoverConnection() { close_fd(fd_); }
HandoverConnection::HandoverConnection(HandoverConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)) {}
HandoverConnection& HandoverConnection::operator=(HandoverConnection&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void HandoverConnection::acknowledge() {
  if (fd_ < 0) return;
  char ack = 1;
  (void)::send(fd_, &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  close_fd(fd_);
}

namespace {

// Reads exactly `n` more bytes into `out`; false on end, error or time-out.
bool read_exact(int fd, std::string& out, size_t n, Clock::time_point deadline) {
  char chunk[4096];
  while (n > 0) {
    if (!wait_for(fd, POLLIN, deadline)) return false;
    ssize_t got = ::recv(fd, chunk, std::min(n, sizeof chunk), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return false;
    out.append(chunk, static_cast<size_t>(got));
    n -= static_cast<size_t>(got);
  }
  return true;
}

std::optional<Handover> read_handover(int fd) {
  const auto deadline = Clock::now() + kHandoverReadTimeout;
  std::string header;
  if (!read_exact(fd, header, 8, deadline)) return std::nullopt;
  uint32_t code = get_u32(header);
  uint32_t length = get_u32(std::string_view(header).substr(4));
  if (length > kMaxHandoverBytes) return std::nullopt;
  std::string data;
  if (!read_exact(fd, data, length, deadline)) return std::nullopt;
  return decode_handover(code, data);
}

}  // namespace

void serve_handovers(const HandoverListener& listener,
                     const std::function<void(Handover, HandoverConnection)>& deliver) {
  for (;;) {
    int fd = ::accept4(listener.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE ||
          errno == ENOBUFS || errno == ENOMEM) {
        if (errno != EINTR && errno != ECONNABORTED)
          std::this_thread::sleep_for(kHandoverConnectInterval);
        continue;
      }
      return;
    }
    HandoverConnection connection(fd);
    if (!peer_is_own_user(fd)) continue;
    auto handover = read_handover(fd);
    if (!handover) continue;
    deliver(std::move(*handover), std::move(connection));
  }
}

Handover current_launch() {
  Handover launch;
  std::string cwd(4096, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      cwd.clear();
      break;
    }
    cwd.resize(cwd.size() * 2);
  }
  if (!cwd.empty()) cwd.resize(std::strlen(cwd.c_str()));
  launch.working_dir = std::move(cwd);

  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::string raw;
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) raw.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    if (!raw.empty() && raw.back() == '\0') raw.pop_back();
    if (!raw.empty()) launch.args = split(raw, '\0');
  }
  return launch;
}

}  // namespace halvane::platform
