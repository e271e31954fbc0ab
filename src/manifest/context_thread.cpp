#include "manifest/context_thread.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/panic.h"
#include "base/thread_edge.h"
#include "manifest/app_context.h"
#include "manifest/fatal_allocation.h"
#include "platform/thread.h"

namespace halvane::manifest {
namespace {

struct BuildFailed {};

// "8MiB stack" for 8 MiB; a size that is no whole number of MiB in bytes.
std::string stack_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + "MiB stack";
  return std::to_string(bytes) + " bytes of stack";
}
using Outcome = std::variant<framework::AppContext, BuildFailed>;

}  // namespace

framework::AppContext run_context_thread(framework::AssetTable assets, std::size_t stack_size,
                                         ContextBuilder build) {
  if (!platform::is_main_thread()) panic("run_context_thread called off the main thread");
  // Written by the context thread before it ends, read here only after the
  // join has seen it end: the join orders the two. Shared, so that a thread
  // whose join failed never writes into a slot that is gone.
  auto outcome = std::make_shared<std::optional<Outcome>>();
  auto body = [outcome, assets, build = std::move(build)]() mutable {
    FatalAllocationScope fatal_allocations;
    if (run_at_edge([&] { outcome->emplace(build(assets)); }) == EdgeOutcome::panicked) {
      outcome->emplace(BuildFailed{});
    }
  };
  auto thread = platform::spawn_thread(kContextThreadName, stack_size, std::move(body));
  if (!thread.ok()) {
    panic("unable to create thread with " + stack_text(stack_size) + ": " + thread.error().text);
  }
  if (auto joined = thread->join(); !joined.ok()) {
    panic("failed to join the context thread: " + joined.error().text);
  }
  if (!*outcome) panic("the context thread ended unexpectedly");
  if (std::holds_alternative<BuildFailed>(**outcome)) {
    std::fputs("the generated application context panicked during its creation\n", stderr);
    std::fflush(stderr);
    std::fflush(stdout);
    std::_Exit(kPanicExitCode);
  }
  return std::move(std::get<framework::AppContext>(**outcome));
}

framework::AppContext create_app_context_on_thread(framework::AssetTable assets) {
  return run_context_thread(assets, kContextThreadStackSize, &build_app_context);
}

}  // namespace halvane::manifest
