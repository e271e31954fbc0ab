// UniqueFd: the one owner of a POSIX descriptor.
//
// Every descriptor the program opens lives in exactly one UniqueFd, which
// closes it once: when destroyed, when another is moved over it, or on
// reset(). Moving hands the descriptor on and leaves the source empty, so an
// early return on an error path cannot leak or double-close. Not thread-safe:
// one owner uses it at a time; the descriptor itself may be used from any
// thread.
#pragma once

#include <unistd.h>

#include <utility>

namespace halvane::platform {

class UniqueFd {
 public:
  UniqueFd() = default;                            // holds no descriptor
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}  // takes ownership of `fd`
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  // The descriptor, still owned by this object.
  int get() const { return fd_; }
  // Gives the descriptor up to the caller, who must close it.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }
  // Closes what is held (if anything) and takes `fd` in its place.
  void reset(int fd = -1) noexcept {
    int old = std::exchange(fd_, fd);
    // Linux releases the descriptor even when close reports EINTR; a retry
    // could close a descriptor another thread has just been given.
    if (old >= 0) ::close(old);
  }

 private:
  int fd_ = -1;
};

}  // namespace halvane::platform
