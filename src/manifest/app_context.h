// Building the application context, and the start-up thread it is built on.
//
// Threads: create_app_context_on_thread() on the main thread only (checked,
// see context_thread.h); embedded_asset_table() and build_app_context() on
// any thread. The program builds the context on the context thread, whose
// stack and failed-allocation policy the build is made for; tests and
// benchmarks build it where they run.
#pragma once

#include <cstddef>

#include "framework/assets.h"
#include "framework/context.h"

namespace halvane::manifest {

// The table of the embedded splash/ folder: references to constant data
// generated at build time; filling it computes and allocates nothing.
framework::AssetTable embedded_asset_table();

// Builds the whole context from the built-in configuration and keeps `assets`
// inside it. Panics when a built-in value does not parse; an allocation that
// fails while it runs on the context thread ends the process at once (in a
// program that links halvane_fatal_allocation; see manifest/fatal_allocation.h).
framework::AppContext build_app_context(framework::AssetTable assets);

inline constexpr std::size_t kContextThreadStackSize = 8 * 1024 * 1024;
inline constexpr const char* kContextThreadName = "creating the generated app context";

// Runs build_app_context(assets) on a thread named kContextThreadName with
// exactly kContextThreadStackSize bytes of stack, waits for it and returns the
// context. When the thread cannot be started it panics with
// "unable to create thread with 8MiB stack: <system error>" (main's edge then
// exits with 101). When the build panics, the thread's report is on standard
// error; this writes one more line saying the context failed while it was
// created and ends the process with exit code 101 at once.
framework::AppContext create_app_context_on_thread(framework::AssetTable assets);

}  // namespace halvane::manifest
