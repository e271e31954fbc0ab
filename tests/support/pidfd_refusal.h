// A system without pidfds, for tests: a kernel before 5.3 answers
// pidfd_open with ENOSYS, and container policies (seccomp filters) often
// refuse it with ENOSYS or EPERM.
#pragma once

namespace halvane::test {

// From now on pidfd_open fails with `errnum` in the calling thread and in
// every process it starts, through a seccomp filter that nothing can lift:
// call it in a process of one thread that is there for it alone (a forked
// child, a wrapper that then starts the program). False, with errno set,
// when the filter could not be installed.
bool refuse_pidfd_open(int errnum);

}  // namespace halvane::test
