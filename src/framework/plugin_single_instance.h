// The single-instance plug-in, "single-instance": one running instance per
// user session.
//
// Its set-up (inside build_app, before any window exists) claims the
// instance (platform/single_instance.h). The first launch keeps the claim for
// its whole life and serves later launches on a thread of its own that does
// nothing but wait for them: each hand-over is posted to the UI thread, where
// the callback runs, and the later launch is told it was handled once the
// callback has returned. A later launch hands over its working folder and
// arguments (or gives up after its tries) and ends the process with exit code
// 0 before any window exists. When the instance folder or lock cannot be
// used at all, the launch runs unguarded rather than not at all.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/app_handle.h"
#include "framework/plugin.h"

namespace halvane::framework {

// Called on the UI thread once per later launch that hands over: the
// application, the launch's arguments (its program first) and its working
// folder.
using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback);

}  // namespace halvane::framework
