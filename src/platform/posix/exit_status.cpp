/*
 * Turns an exit status into text: a signal ends as "signal: N", with its SIG name where the C
 * library knows one, and an exit code is written in decimal, or in hex once its top bit is set.
 */
#include "platform/exit_status.h"

#include <string.h>  // sigabbrev_np

#include <cstdio>

namespace halvane::platform {

std::string format_exit_status(const ExitStatus& status) {
  if (!status.exited) {
    std::string text = "signal: " + std::to_string(status.signal);
    if (const char* name = ::sigabbrev_np(status.signal)) {
      text += " (SIG";
      text += name;
      text += ')';
    }
    return text;
  }
  const auto code = static_cast<uint32_t>(status.code);
  // Example: code -1 is 0xffffffff here and reads as "exit code: 0xffffffff".
  if (code & 0x80000000u) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(code);
}

}  // namespace halvane::platform
