// One running instance per user (see single_instance.h).
#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <system_error>
#include <thread>
#include <utility>

namespace halvane::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Little-endian, least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Inverse of put_u32; the caller must pass at least four bytes, which read_some ensures by waiting
// for the eight-byte header.
uint32_t get_u32(std::string_view in) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<unsigned char>(in[static_cast<size_t>(i)]);
  return v;
}

// Always yields at least one part: an empty text gives one empty string, and a trailing separator
// adds an empty last part, so "a|b|" gives "a", "b", "".
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  for (;;) {
    size_t at = text.find(sep);
    parts.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string lock_name(const std::string& identifier) { return identifier + "-sim"; }
std::string socket_name(const std::string& identifier) { return identifier + "-sic"; }

// The address of `name` in the open folder `dir`: through the folder's
// descriptor, which fits whatever the folder's own path, or the plain path
// where /proc is not there.
Result<sockaddr_un> socket_address(const InstanceFolder& folder, const std::string& name) {
  std::string via_fd = "/proc/self/fd/" + std::to_string(folder.native_handle());
  struct stat st {};
  // The S_ISDIR check confirms the descriptor link resolves to a directory before a path is built
  // through it.
  std::string path = (::stat(via_fd.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                         ? via_fd + "/" + name
                         : (folder.path() / name).native();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminating nul as well, hence >= rather than >.
  if (path.size() >= sizeof addr.sun_path) return Error::os(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool peer_is_own_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // A failed credentials query counts as a foreign peer.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

// Waits for `events` on `fd` until `deadline`. False on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // duration_cast truncates, so less than a millisecond left counts as timed out rather than
    // polling with zero.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return false;
  }
}

// One connection attempt to the running instance's socket; none when the
// socket is not there yet, is busy, refuses, or belongs to another user.
Result<UniqueFd> connect_once(const sockaddr_un& addr) {
  // Non-blocking, so a full listen backlog makes connect fail at once instead of waiting;
  // hand_over retries.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Error::last_os();
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Error::last_os();
  }
  if (!peer_is_own_user(fd.get())) {
    return Error::message("the running instance is not this user's");
  }
  return fd;
}

Result<void> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_for(fd, POLLOUT, deadline)) {
      return Error::message("the running instance did not take the hand-over in time");
    }
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE; a
    // partial send just trims what went and waits for POLLOUT again.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return Error::last_os();
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

}  // namespace

// The folder comes first, then each argument after a nul: "/home" with "a" and "b" gives
// "/home\0a\0b"; with no arguments, the folder alone.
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
    // split never returns an empty list, so front() below always has a part to take.
    parts = split(data, '\0');
  } else if (code == kLegacyHandoverCode) {
    // The older format is cut at its first nul and split on '|'.
    parts = split(data.substr(0, data.find('\0')), '|');
  } else {
    return std::nullopt;
  }
  h.working_dir = std::move(parts.front());
  h.args.assign(std::make_move_iterator(parts.begin() + 1), std::make_move_iterator(parts.end()));
  return h;
}

// Counts the nul separators just as encode_handover writes them: a 10-byte folder with arguments
// of 5 and 7 bytes totals 10+6+8 = 24. Too large drops every argument, and the folder too if it
// alone is over.
Handover fitting_handover(Handover launch) {
  size_t size = launch.working_dir.size();
  for (const auto& arg : launch.args) size += 1 + arg.size();
  if (size <= kMaxHandoverBytes) return launch;
  launch.args.clear();
  if (launch.working_dir.size() > kMaxHandoverBytes) launch.working_dir.clear();
  return launch;
}

void HandoverListener::remove_file() {
  // Unlinked relative to the held folder descriptor; a moved-from listener has no socket and
  // removes nothing.
  if (socket_ && dir_) ::unlinkat(dir_.get(), name_.c_str(), 0);
}

HandoverListener::~HandoverListener() { remove_file(); }

HandoverListener& HandoverListener::operator=(HandoverListener&& other) noexcept {
  if (this != &other) {
    // This listener's own socket file goes before it takes the other's.
    remove_file();
    socket_ = std::move(other.socket_);
    dir_ = std::move(other.dir_);
    name_ = std::move(other.name_);
  }
  return *this;
}

// GCC 12 at -O2 takes the moved-from storage of the variant's other
// alternative for uninitialised when this function returns a LaterLaunch;
// the variant never reads it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
Result<std::variant<RunningInstance, LaterLaunch>> claim_instance(const InstanceFolder& folder,
                                                                  const std::string& identifier) {
  UniqueFd lock_fd(::openat(folder.native_handle(), lock_name(identifier).c_str(),
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock_fd) return Error::last_os();
  // The lock lasts as long as lock_fd stays open; EWOULDBLOCK means another process holds it, so
  // this launch becomes a LaterLaunch, and EINTR is retried.
  while (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::variant<RunningInstance, LaterLaunch>(LaterLaunch{});
    if (errno != EINTR) return Error::last_os();
  }

  const std::string name = socket_name(identifier);
  auto addr = socket_address(folder, name);
  if (!addr) return addr.error();
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return Error::last_os();
  // A private duplicate of the folder descriptor, kept by the listener so it can unlink its socket
  // file later without the InstanceFolder.
  UniqueFd dir(::fcntl(folder.native_handle(), F_DUPFD_CLOEXEC, 0));
  if (!dir) return Error::last_os();
  // Holding the lock, we are the only live instance: a socket file left
  // here belongs to one that died and may be replaced.
  if (::unlinkat(dir.get(), name.c_str(), 0) != 0 && errno != ENOENT) return Error::last_os();
  // A 077 umask makes bind create the socket file for its owner alone; errno is saved before umask
  // is restored so the bind error is reported.
  mode_t old_mask = ::umask(077);
  int bound = ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  int bind_error = errno;
  ::umask(old_mask);
  if (bound != 0) return Error::os(bind_error);
  // Wrapped before listen so that a listen failure still unlinks the bound file in the listener's
  // destructor.
  HandoverListener listener(std::move(socket), std::move(dir), name);
  if (::listen(listener.native_handle(), SOMAXCONN) != 0) return Error::last_os();
  return std::variant<RunningInstance, LaterLaunch>(
      RunningInstance{InstanceLock(std::move(lock_fd)), std::move(listener)});
}
#pragma GCC diagnostic pop

Result<void> hand_over(const InstanceFolder& folder, const std::string& identifier,
                       const Handover& handover) {
  // One deadline covers both sending and waiting for the answer; the connection attempts are
  // bounded by their own count and interval.
  const auto deadline = Clock::now() + kHandoverWait;
  auto addr = socket_address(folder, socket_name(identifier));
  if (!addr) return addr.error();
  Result<UniqueFd> connected = Error::message("no running instance answered");
  // Retries give an instance that holds the lock but has not bound its socket yet time to do so;
  // only the last attempt's error is reported.
  for (int attempt = 0; attempt < kHandoverConnectTries; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kHandoverConnectInterval);
    connected = connect_once(*addr);
    if (connected) break;
  }
  if (!connected) return connected.error();
  const int fd = connected->get();

  std::string data = encode_handover(fitting_handover(handover));
  std::string message;
  // Frame: the code in four bytes, the data length in four, then the data, the layout read_some
  // and serve expect.
  put_u32(message, kHandoverCode);
  put_u32(message, static_cast<uint32_t>(data.size()));
  message += data;
  if (auto sent = send_all(fd, message, deadline); !sent) return sent.error();

  char ack = 0;
  if (!wait_for(fd, POLLIN, deadline)) {
    return Error::message("the running instance did not answer in time");
  }
  // Any single byte counts as an acknowledgement; a close without one makes recv return 0.
  if (::recv(fd, &ack, 1, MSG_DONTWAIT) != 1) {
    return Error::message("the running instance closed the hand-over");
  }
  return {};
}

void HandoverConnection::acknowledge() {
  if (!fd_) return;
  // The reply is best effort: a send failure is ignored, and the descriptor is closed either way,
  // so later calls do nothing.
  char ack = 1;
  (void)::send(fd_.get(), &ack, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  fd_.reset();
}

Result<HandoverService> HandoverService::create(HandoverListener listener) {
  // Counter read by serve's poll; stop makes it readable from any thread.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return Error::last_os();
  return HandoverService(std::move(listener), std::move(wake));
}

void HandoverService::stop() {
  // Repeated calls only raise the counter; serve returns once it sees it readable.
  uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

namespace {

// A connection being read: what has come so far, until when it may take.
struct Pending {
  UniqueFd fd;
  std::string bytes;
  Clock::time_point deadline;
};

enum class ReadState { More, Done, Failed };

// Takes what `p` has sent; done once the header and its data are in.
ReadState read_some(Pending& p) {
  char chunk[16384];
  for (;;) {
    size_t want = sizeof chunk;
    // The header is read exactly (eight bytes) before its length is trusted, and then no more than
    // the rest, so bytes past the message are never taken: a length of 20 means a total of 28.
    if (p.bytes.size() >= 8) {
      uint32_t length = get_u32(std::string_view(p.bytes).substr(4));
      if (length > kMaxHandoverBytes) return ReadState::Failed;
      size_t total = 8 + size_t{length};
      if (p.bytes.size() >= total) return ReadState::Done;
      want = std::min(want, total - p.bytes.size());
    } else {
      want = 8 - p.bytes.size();
    }
    ssize_t got = ::recv(p.fd.get(), chunk, want, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return ReadState::More;
    // A close before the full message (recv 0) or any other error fails the connection, which
    // serve then drops.
    if (got <= 0) return ReadState::Failed;
    p.bytes.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace

void HandoverService::serve(const Deliver& deliver) {
  std::deque<Pending> pending;
  std::vector<pollfd> polled;
  bool accept_paused = false;  // out of descriptors: retry after a pause
  for (;;) {
    auto now = Clock::now();
    // Expired readers are removed here, closing their descriptors.
    std::erase_if(pending, [&](const Pending& p) { return p.deadline <= now; });
    int timeout = -1;
    for (const auto& p : pending) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      // Rounded up so a deadline under a millisecond away waits 1 ms instead of spinning at 0.
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    if (accept_paused) {
      int pause = static_cast<int>(kHandoverConnectInterval.count());
      timeout = timeout < 0 ? pause : std::min(timeout, pause);
    }

    polled.clear();
    polled.push_back({wake_.get(), POLLIN, 0});
    // While paused the listener stays in the list with no events, keeping the indexes of the
    // pending entries fixed.
    polled.push_back(
        {listener_.native_handle(), static_cast<short>(accept_paused ? 0 : POLLIN), 0});
    for (const auto& p : pending) polled.push_back({p.fd.get(), POLLIN, 0});
    int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    // A time-out or EINTR ends any pause and starts a new round, which drops expired readers
    // first.
    if (ready <= 0) {
      accept_paused = false;
      continue;
    }
    // The wake descriptor is first, so a stop ends serving before any pending data is read.
    if (polled[0].revents != 0) return;
    if (polled[1].revents & (POLLERR | POLLHUP | POLLNVAL)) return;

    // Read before accepting: the polled entries line up with `pending`.
    std::deque<Pending> kept;
    for (size_t i = 0; i < pending.size(); ++i) {
      Pending& p = pending[i];
      // Entries from index 2 on match pending[i], after the wake and listener entries.
      if (polled[i + 2].revents == 0) {
        kept.push_back(std::move(p));
        continue;
      }
      ReadState state = read_some(p);
      if (state == ReadState::More) {
        kept.push_back(std::move(p));
      } else if (state == ReadState::Done) {
        std::string_view bytes = p.bytes;
        // A connection with an unknown code is dropped and closed; a decoded one hands its
        // descriptor to deliver so it can acknowledge. Failed ones are simply not kept.
        auto handover = decode_handover(get_u32(bytes), bytes.substr(8));
        if (handover) deliver(std::move(*handover), HandoverConnection(std::move(p.fd)));
      }
    }
    pending = std::move(kept);

    if (polled[1].revents & POLLIN) {
      for (;;) {
        UniqueFd fd(
            ::accept4(listener_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
          if (errno == EINTR || errno == ECONNABORTED) continue;
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            // Give the oldest reader's descriptor back, or wait a little.
            if (!pending.empty()) {
              // Closing the oldest reader frees a descriptor, so the accept is tried again at
              // once.
              pending.pop_front();
              continue;
            }
            accept_paused = true;
          }
          break;
        }
        // Another user's connection is closed at once by leaving scope.
        if (!peer_is_own_user(fd.get())) continue;
        // At most kMaxPendingHandovers readers: the oldest gives way to the newest.
        if (pending.size() >= kMaxPendingHandovers) pending.pop_front();
        pending.push_back(Pending{std::move(fd), {}, Clock::now() + kHandoverReadTimeout});
      }
    }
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
    // ERANGE means the buffer was too small; it doubles until the path fits, and any other failure
    // leaves the folder empty.
    cwd.resize(cwd.size() * 2);
  }
  // Trims the nul padding behind the path that the fixed-size buffer left.
  if (!cwd.empty()) cwd.resize(std::strlen(cwd.c_str()));
  launch.working_dir = std::move(cwd);

  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (fd) {
    std::string raw;
    char chunk[16384];
    ssize_t n;
    // A read error ends the loop early, keeping what came before it.
    while ((n = ::read(fd.get(), chunk, sizeof chunk)) > 0) {
      raw.append(chunk, static_cast<size_t>(n));
    }
    // The command line ends with a nul; dropping it stops split from adding an empty last
    // argument.
    if (!raw.empty() && raw.back() == '\0') raw.pop_back();
    if (!raw.empty()) launch.args = split(raw, '\0');
  }
  return launch;
}

}  // namespace halvane::platform
