// The context thread with its parts exposed, so that tests can give it
// another builder or stack size; main uses create_app_context_on_thread().
// Main thread only: called on any other thread it panics with
// "run_context_thread called off the main thread".
#pragma once

#include <cstddef>
#include <functional>

#include "framework/assets.h"
#include "framework/context.h"

namespace halvane::manifest {

using ContextBuilder = std::function<framework::AppContext(framework::AssetTable)>;

// create_app_context_on_thread() with `build` in place of build_app_context
// and `stack_size` in place of the fixed 8 MiB.
framework::AppContext run_context_thread(framework::AssetTable assets, std::size_t stack_size,
                                         ContextBuilder build);

}  // namespace halvane::manifest
