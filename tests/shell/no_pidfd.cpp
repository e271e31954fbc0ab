// Starts a program (its path and arguments are ours) on a system that
// refuses pidfds: pidfd_open fails with ENOSYS for it and everything it
// starts, as on a kernel before 5.3.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "support/pidfd_refusal.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: no_pidfd <program> [argument...]\n", stderr);
    return 2;
  }
  if (!halvane::test::refuse_pidfd_open(ENOSYS)) {
    std::perror("no_pidfd: seccomp filter");
    return 2;
  }
  ::execv(argv[1], argv + 1);
  std::perror("no_pidfd: exec");
  return 127;
}
