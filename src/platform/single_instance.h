// One running instance per user session.
//
// The first launch takes an exclusive flock on the file "<identifier>-sim" in
// the instance folder and listens on the Unix domain socket
// "<identifier>-sic" beside it. The kernel drops the lock when its process
// dies, so a crashed instance never blocks later launches. A later launch
// finds the lock taken, connects to the socket and hands over its working
// folder and arguments, then ends.
//
// The instance folder is $XDG_RUNTIME_DIR, or when that is unset a folder of
// our own in the temporary folder that only this user may enter.
//
// Trust: the running instance accepts a hand-over only from a peer of its own
// user id (SO_PEERCRED) and reads at most kMaxHandoverBytes of it; a later
// launch hands over only to a socket file and a peer of its own user id, and
// never removes a socket file (only the lock holder replaces a stale one).
//
// Wire format of a hand-over: a 4-byte code and a 4-byte length (both
// little-endian) followed by that many bytes of data; the running instance
// answers one byte once the hand-over has been handled.
//
// Ownership: InstanceLock and HandoverListener own their descriptors (RAII,
// move-only). Threads: any thread; the calls block only where said.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace halvane::platform {

// Code 1543: the working folder, then each argument preceded by one NUL.
inline constexpr uint32_t kHandoverCode = 1543;
// Code 1542, accepted from older launches: text up to the first NUL, the
// folder and the arguments separated by '|'.
inline constexpr uint32_t kLegacyHandoverCode = 1542;
inline constexpr int kHandoverConnectTries = 40;
inline constexpr std::chrono::milliseconds kHandoverConnectInterval{25};
inline constexpr std::chrono::milliseconds kHandoverWait{10000};
inline constexpr uint32_t kMaxHandoverBytes = 1 << 20;

struct Handover {
  std::string working_dir;
  std::vector<std::string> args;
  bool operator==(const Handover&) const = default;
};

// The data of a code-1543 hand-over. Pure.
std::string encode_handover(const Handover& handover);
// The hand-over that `data` carries under `code`; none for an unknown code.
// Pure.
std::optional<Handover> decode_handover(uint32_t code, std::string_view data);

// The folder for the lock file and the socket (see above). The fallback
// folder is created with mode 0700 and refused unless it is a real folder
// owned by this user that nobody else may enter.
Result<std::filesystem::path> instance_folder();

// The held lock of the running instance; released when destroyed (and by
// the kernel when the process ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(int fd) : fd_(fd) {}
  ~InstanceLock();
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// The running instance's listening socket (close-on-exec).
// Destroying it closes the socket and removes its file.
class HandoverListener {
 public:
  HandoverListener() = default;
  HandoverListener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~HandoverListener();
  HandoverListener(HandoverListener&& other) noexcept;
  HandoverListener& operator=(HandoverListener&& other) noexcept;
  HandoverListener(const HandoverListener&) = delete;
  HandoverListener& operator=(const HandoverListener&) = delete;
  bool is_open() const { return fd_ >= 0; }
  int native_handle() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
};

// This launch is the running instance. The listener is missing when the
// socket could not be made; later launches then give up after their tries.
struct RunningInstance {
  InstanceLock lock;
  HandoverListener listener;
};
// Another process holds the lock: this launch is a later one.
struct LaterLaunch {};

// Takes the lock "<identifier>-sim" in `folder` without waiting. When it is
// free, replaces any stale socket file and listens on "<identifier>-sic".
// Fails only when the lock file cannot be opened or locked for another
// reason than another holder.
Result<std::variant<RunningInstance, LaterLaunch>> claim_instance(
    const std::filesystem::path& folder, const std::string& identifier);

// A later launch: connects to "<identifier>-sic" in `folder` (up to
// kHandoverConnectTries tries, kHandoverConnectInterval apart), sends the
// hand-over and waits up to kHandoverWait in all for the answer. Blocks.
Result<void> hand_over(const std::filesystem::path& folder, const std::string& identifier,
                       const Handover& handover);

// One accepted connection of the running instance, from a peer of this
// user. Destroying it closes the connection without an answer.
class HandoverConnection {
 public:
  HandoverConnection() = default;
  explicit HandoverConnection(int fd) : fd_(fd) {}
  ~HandoverConnection();
  HandoverConnection(HandoverConnection&& other) noexcept;
  HandoverConnection& operator=(HandoverConnection&& other) noexcept;
  HandoverConnection(const HandoverConnection&) = delete;
  HandoverConnection& operator=(const HandoverConnection&) = delete;

  // Tells the peer that the hand-over was handled (best effort, never
  // blocks) and closes the connection.
  void acknowledge();

 private:
  int fd_ = -1;
};

// How long the running instance waits for the rest of a hand-over that has
// begun to arrive.
inline constexpr std::chrono::milliseconds kHandoverReadTimeout{2000};

// The running instance's service loop: accepts connections one at a time,
// drops those of another user id and those that do not bring one complete,
// known hand-over of at most kMaxHandoverBytes within kHandoverReadTimeout,
// and passes each good one to `deliver` with its connection (to be
// acknowledged once handled; `deliver` must not wait for that). Blocks the
// calling thread until the listener fails.
void serve_handovers(const HandoverListener& listener,
                     const std::function<void(Handover, HandoverConnection)>& deliver);

// This process's working folder (empty when it cannot be read) and its
// command-line arguments, its program first (from /proc/self/cmdline).
Handover current_launch();

}  // namespace halvane::platform
