// One running instance per user.
//
// The first launch takes an exclusive flock on the file "<identifier>-sim" in
// the instance folder and listens on the Unix domain socket
// "<identifier>-sic" beside it. The kernel drops the lock when its process
// dies, so a crashed instance never blocks later launches. A later launch
// finds the lock taken, connects to the socket and hands over its working
// folder and arguments, then ends.
//
// The instance folder belongs to the user's login, not to the application's
// data folder, so that every launch within one login meets the same lock
// whatever its XDG_DATA_HOME, HOME or working folder say, and even after the
// data folder was removed. It is the login's runtime folder: $XDG_RUNTIME_DIR
// when that is an absolute path, else /run/user/<uid>; where neither is a
// private folder of this user, a private folder under the home folder of the
// password database. A folder is private when it is a real folder (no link)
// owned by this user with mode 0700: no other user can take the lock, squat
// the socket's name or block it. The folder is held open, and the socket is
// bound and reached through /proc/self/fd/<folder>/<name>, so a long folder
// path never keeps the socket from fitting an address.
//
// Trust: each side of a hand-over checks that its peer runs under this
// user's id (SO_PEERCRED). The running instance reads at most
// kMaxHandoverBytes of one hand-over.
//
// Wire format of a hand-over: a 4-byte code and a 4-byte length (both
// little-endian) followed by that many bytes of data; the running instance
// answers one byte once the hand-over has been handled.
//
// Ownership: every type here owns its descriptors through UniqueFd and is
// move-only. Threads: any thread; the calls block only where said.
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
#include "platform/unique_fd.h"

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
// How long the running instance waits for the rest of a hand-over once a
// connection is accepted.
inline constexpr std::chrono::milliseconds kHandoverReadTimeout{2000};
// Connections the running instance reads at once; a new one beyond this
// displaces the oldest, so idle peers cannot lock a real launch out.
inline constexpr std::size_t kMaxPendingHandovers = 128;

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
// What a later launch sends: `launch` itself, or, when that does not fit
// kMaxHandoverBytes, its working folder alone (the running instance only
// needs to hear that a launch happened). Pure.
Handover fitting_handover(Handover launch);

// The open folder that holds the lock file and the socket.
class InstanceFolder {
 public:
  InstanceFolder(UniqueFd dir, std::filesystem::path path)
      : dir_(std::move(dir)), path_(std::move(path)) {}
  int native_handle() const { return dir_.get(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  UniqueFd dir_;
  std::filesystem::path path_;
};

// The instance folder of the application `identifier`, open: the first of
//   - $XDG_RUNTIME_DIR, when it is an absolute path; made (with its parents,
//     mode 0700) when missing, as libraries of this process would make it
//     on demand anyway, so that no launch sees a folder that an earlier one
//     did not;
//   - /run/user/<uid>, never made here (the login manager's);
//   - <home>/.local/state/<identifier>, the home folder of the password
//     database, made when missing;
// that is private to this user. Fails only when the last cannot be had.
Result<InstanceFolder> open_instance_folder(const std::string& identifier);

// `folder` open, when it is a real folder (no link) owned by this user with
// mode 0700; never made here.
Result<InstanceFolder> open_private_folder(const std::filesystem::path& folder);

// The held lock of the running instance; released when destroyed (and by
// the kernel when the process ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  explicit InstanceLock(UniqueFd fd) : fd_(std::move(fd)) {}
  bool held() const { return fd_.valid(); }

 private:
  UniqueFd fd_;
};

// The running instance's listening socket (non-blocking, close-on-exec).
// Destroying it closes the socket and removes its file.
class HandoverListener {
 public:
  HandoverListener() = default;
  HandoverListener(UniqueFd socket, UniqueFd dir, std::string name)
      : socket_(std::move(socket)), dir_(std::move(dir)), name_(std::move(name)) {}
  ~HandoverListener();
  HandoverListener(HandoverListener&&) noexcept = default;
  HandoverListener& operator=(HandoverListener&& other) noexcept;
  bool is_open() const { return socket_.valid(); }
  int native_handle() const { return socket_.get(); }

 private:
  void remove_file();
  UniqueFd socket_;
  UniqueFd dir_;  // the instance folder, to remove the socket file by name
  std::string name_;
};

// This launch is the running instance.
struct RunningInstance {
  InstanceLock lock;
  HandoverListener listener;
};
// Another process holds the lock: this launch is a later one.
struct LaterLaunch {};

// Takes the lock "<identifier>-sim" in `folder` without waiting. When it is
// free, replaces any stale socket file and listens on "<identifier>-sic".
// Fails when the lock file cannot be opened or locked for another reason
// than another holder, or when the socket cannot be made.
Result<std::variant<RunningInstance, LaterLaunch>> claim_instance(const InstanceFolder& folder,
                                                                  const std::string& identifier);

// A later launch: connects to "<identifier>-sic" in `folder` (up to
// kHandoverConnectTries tries, kHandoverConnectInterval apart), sends
// fitting_handover(handover) and waits up to kHandoverWait in all for the
// answer. Blocks.
Result<void> hand_over(const InstanceFolder& folder, const std::string& identifier,
                       const Handover& handover);

// One accepted connection of the running instance, from a peer of this
// user. Destroying it closes the connection without an answer.
class HandoverConnection {
 public:
  HandoverConnection() = default;
  explicit HandoverConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  // Tells the peer that the hand-over was handled (best effort, never
  // blocks) and closes the connection.
  void acknowledge();

 private:
  UniqueFd fd_;
};

// The running instance's service: reads every connection at once in one
// poll loop, drops those of another user id and those that do not bring one
// complete, known hand-over of at most kMaxHandoverBytes within
// kHandoverReadTimeout, and passes each good one to `deliver` with its
// connection (to be acknowledged once handled; `deliver` must not wait for
// that). Owns the listener: destroying the service removes the socket file.
class HandoverService {
 public:
  using Deliver = std::function<void(Handover, HandoverConnection)>;

  static Result<HandoverService> create(HandoverListener listener);

  // Blocks the calling thread until stop() or until the listener fails.
  void serve(const Deliver& deliver);
  // Makes serve() return soon. Any thread, any number of times.
  void stop();

 private:
  HandoverService(HandoverListener listener, UniqueFd wake)
      : listener_(std::move(listener)), wake_(std::move(wake)) {}
  HandoverListener listener_;
  UniqueFd wake_;  // an eventfd; readable once stop() was called
};

// This process's working folder (empty when it cannot be read) and its
// command-line arguments, its program first (from /proc/self/cmdline).
Handover current_launch();

}  // namespace halvane::platform
