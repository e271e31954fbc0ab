/*
 * Checks how exit statuses and system errors are turned into text. format_exit_status prints a
 * code in decimal, or, when the code is negative, as its 32-bit pattern in hex, and prints a
 * signal by number and name. A status from a signal never matches any code. Error::os joins the C
 * library's message with the errno value.
 */
#include "platform/exit_status.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "base/result.h"

namespace halvane::platform {
namespace {

TEST(FormatExitStatus, CodesAndSignals) {
  struct Case {
    ExitStatus status;
    const char* text;
  } cases[] = {
      {ExitStatus::from_code(0), "exit code: 0"},
      {ExitStatus::from_code(1), "exit code: 1"},
      {ExitStatus::from_code(75), "exit code: 75"},
      {ExitStatus::from_code(255), "exit code: 255"},
      {ExitStatus::from_code(INT32_MAX), "exit code: 2147483647"},
      {ExitStatus::from_code(INT32_MIN), "exit code: 0x80000000"},
      {ExitStatus::from_code(static_cast<int32_t>(3221225477u)), "exit code: 0xc0000005"},
      {ExitStatus::from_code(-1), "exit code: 0xffffffff"},
      {ExitStatus::from_signal(SIGKILL), "signal: 9 (SIGKILL)"},
      {ExitStatus::from_signal(SIGSEGV), "signal: 11 (SIGSEGV)"},
      {ExitStatus::from_signal(SIGTERM), "signal: 15 (SIGTERM)"},
  };
  // The hex cases are negative int32_t values; e.g. -1 prints as 0xffffffff, and 3221225477 cast
  // to int32_t has the same bits as 0xc0000005.
  for (const auto& c : cases) EXPECT_EQ(format_exit_status(c.status), c.text);
}

TEST(FormatExitStatus, SignalDeathIsNoCode) {
  EXPECT_FALSE(ExitStatus::from_signal(SIGKILL).is_code(0));
  // Signal 4 and code 4 are distinct statuses even with the same number.
  EXPECT_FALSE(ExitStatus::from_signal(4).is_code(4));
  EXPECT_TRUE(ExitStatus::from_code(4).is_code(4));
}

TEST(ErrorText, OsErrorIsLibraryMessageAndCode) {
  // Error compares both the code and the full text.
  EXPECT_EQ(Error::os(ENOENT), (Error{2, "No such file or directory (os error 2)"}));
  EXPECT_EQ(Error::os(EACCES).text, "Permission denied (os error 13)");
  EXPECT_EQ(Error::os(ECONNREFUSED).text, "Connection refused (os error 111)");
  // last_os reads errno as it stands at the call, so it must run before anything else can change
  // errno.
  errno = ENOEXEC;
  EXPECT_EQ(Error::last_os().text, "Exec format error (os error 8)");
  // A plain message carries code 0.
  EXPECT_EQ(Error::message("x"), (Error{0, "x"}));
}

}  // namespace
}  // namespace halvane::platform
