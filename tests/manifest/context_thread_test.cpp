// The context thread, in a real process: stack, name, exit codes and what
// reaches standard error.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace halvane::manifest {
namespace {

using halvane::test::run_command;

// What the probe printed, without the sanitizer's own notes ("==pid==...").
std::string without_sanitizer_notes(const std::string& out) {
  std::string kept;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    if (out.compare(start, 2, "==") != 0) kept += out.substr(start, end - start);
    start = end;
  }
  return kept;
}

std::string probe(const std::string& mode, const std::string& redirect = "2>&1") {
  // Leak checking would turn the deliberate exits into failures of its own.
  return "ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 " +
         std::string(HALVANE_CONTEXT_PROBE) + " " + mode + " " + redirect;
}

TEST(ContextThread, BuildsOnANamedThreadWithExactly8MiBOfStack) {
  for (const char* env : {"", "ulimit -s 1024; ", "ulimit -s unlimited; "}) {
    auto r = run_command(std::string(env) + probe("ok"));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, "stack=8388608 name=creating the generated app context window=main\n") << env;
  }
}

TEST(ContextThread, PanicEndsTheProcessWith101AfterBothReports) {
  auto r = run_command(probe("panic"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out,
            "thread 'creating the generated app context' panicked: invalid version: unexpected end "
            "of input\nthe generated application context panicked during its creation\n");
  // Without standard error nothing is written, and the code is the same.
  r = run_command(probe("panic", "2>&-"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out, "");
}

TEST(ContextThread, ThreadThatCannotStartIsAFatalErrorWith101) {
  auto r = run_command(probe("nostack"));
  EXPECT_EQ(r.exit_code, 101);
  EXPECT_EQ(r.out.find("builder ran"), std::string::npos);
  // The message names the stack that was asked for (8MiB in the program).
  EXPECT_EQ(r.out.rfind("thread '<unnamed>' panicked: unable to create thread with " +
                            std::to_string(~std::size_t{0} / 2) + " bytes of stack: ",
                        0),
            0u)
      << r.out;
  EXPECT_NE(r.out.find("(os error "), std::string::npos) << r.out;
}

TEST(ContextThread, FailedAllocationDuringTheBuildAbortsWithItsSize) {
  auto r = run_command(probe("alloc"));
  r.out = without_sanitizer_notes(r.out);
  EXPECT_EQ(r.signal, 0);  // popen's shell reports the child's abort as 128+6
  EXPECT_EQ(r.exit_code, 128 + 6) << r.out;
  // The shell may add its own note about the abort after the one line.
  EXPECT_EQ(r.out.rfind("memory allocation of 4611686018427387904 bytes failed\n", 0), 0u) << r.out;
  // Elsewhere an allocation failure stays an ordinary exception.
  r = run_command(probe("alloc-main"));
  r.out = without_sanitizer_notes(r.out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "bad_alloc\n");
}

}  // namespace
}  // namespace halvane::manifest
