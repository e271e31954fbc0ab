// The process's replacement of the global operator new and operator delete.
// It is an object of its own so that only programs that ask for it (through
// the target halvane_fatal_allocation) get it; libraries never carry it.
//
// Allocation failures on a thread inside a FatalAllocationScope end the
// process with the size in the report; everywhere else they throw as usual.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "manifest/fatal_allocation.h"

namespace {

[[noreturn]] void allocation_failed(std::size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

void* operator new(std::size_t size) {
  if (size == 0) size = 1;
  for (;;) {
    if (void* p = std::malloc(size)) return p;
    if (halvane::manifest::t_allocation_failure_is_fatal) allocation_failed(size);
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

// The allocation above comes from malloc, so free is its match.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop
