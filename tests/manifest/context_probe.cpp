// A small program that runs the context thread the way main does, for the
// tests that need a real process: exit codes, standard error, abort. It links
// halvane_fatal_allocation, as the program does.
//
//   context_probe ok        build the real context; print what the thread saw
//   context_probe panic     the build panics
//   context_probe nostack   the thread cannot be created
//   context_probe alloc     an allocation fails during the build
//   context_probe alloc-main an allocation fails on the main thread (throws)
#include <cstdio>
#include <new>
#include <string>

#include "base/panic.h"
#include "manifest/app_context.h"
#include "manifest/context_thread.h"
#include "platform/thread.h"

using namespace halvane;

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (mode == "ok") {
      std::size_t stack = 0;
      std::string name;
      auto ctx = manifest::run_context_thread(
          manifest::embedded_asset_table(), manifest::kContextThreadStackSize,
          [&](framework::AssetTable t) {
            stack = platform::current_thread_stack_size().value();
            name = current_thread_name();
            return manifest::build_app_context(t);
          });
      std::printf("stack=%zu name=%s window=%s\n", stack, name.c_str(),
                  ctx.config.windows.at(0).label.c_str());
      return 0;
    }
    if (mode == "panic") {
      manifest::run_context_thread(manifest::embedded_asset_table(),
                                   manifest::kContextThreadStackSize,
                                   [](framework::AssetTable) -> framework::AppContext {
                                     panic("invalid version: unexpected end of input");
                                   });
      std::puts("not reached");
      return 0;
    }
    if (mode == "nostack") {
      manifest::run_context_thread(manifest::embedded_asset_table(), ~std::size_t{0} / 2,
                                   [](framework::AssetTable t) {
                                     std::puts("builder ran");
                                     return manifest::build_app_context(t);
                                   });
      std::puts("not reached");
      return 0;
    }
    if (mode == "alloc") {
      manifest::run_context_thread(manifest::embedded_asset_table(),
                                   manifest::kContextThreadStackSize,
                                   [](framework::AssetTable) -> framework::AppContext {
                                     void* p = ::operator new (std::size_t{1} << 62);
                                     std::printf("allocated %p\n", p);
                                     std::exit(3);
                                   });
      return 0;
    }
    if (mode == "alloc-main") {
      try {
        void* p = ::operator new (std::size_t{1} << 62);
        std::printf("allocated %p\n", p);
      } catch (const std::bad_alloc&) {
        std::puts("bad_alloc");
      }
      return 0;
    }
  } catch (const Panic& p) {
    // What main's edge does with a panic.
    report_panic(p.what());
    return kPanicExitCode;
  }
  std::fprintf(stderr, "unknown mode\n");
  return 2;
}
