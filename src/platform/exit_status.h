// How a child process ended, and its text for reports. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace halvane::platform {

struct ExitStatus {
  // Exactly one holds: an exit code, or (POSIX only) the signal that killed
  // the process. A signal death compares as "any other code".
  bool exited = true;
  int32_t code = 0;  // when exited: the 32-bit exit code
  int signal = 0;    // when !exited

  static ExitStatus from_code(int32_t c) { return ExitStatus{true, c, 0}; }
  static ExitStatus from_signal(int s) { return ExitStatus{false, 0, s}; }
  bool is_code(int32_t c) const { return exited && code == c; }
  bool operator==(const ExitStatus&) const = default;
};

std::string format_exit_status(const ExitStatus& status);

}  // namespace halvane::platform
