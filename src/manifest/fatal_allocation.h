// Marks the threads on which a failed allocation ends the process.
//
// The mark alone changes nothing: the replacement operator new in the target
// halvane_fatal_allocation reads it. Only programs that link that target (the
// program itself and the test that checks the behaviour) abort; in every other
// program a failed allocation throws std::bad_alloc as usual.
//
// Threads: the mark is per thread; a scope changes only its own thread's.
#pragma once

namespace halvane::manifest {

// True while a FatalAllocationScope lives on the calling thread.
extern constinit thread_local bool t_allocation_failure_is_fatal;

// While one of these lives on a thread, an allocation on that thread that
// cannot be met writes "memory allocation of N bytes failed" to standard
// error and aborts the process without unwinding (in a program that links
// halvane_fatal_allocation).
class FatalAllocationScope {
 public:
  FatalAllocationScope();
  ~FatalAllocationScope();
  FatalAllocationScope(const FatalAllocationScope&) = delete;
  FatalAllocationScope& operator=(const FatalAllocationScope&) = delete;

 private:
  bool previous_;
};

}  // namespace halvane::manifest
