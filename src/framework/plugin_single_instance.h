// The single-instance plug-in, "single-instance": one running instance per
// user session.
//
// Its preparation (inside build_app, before the desktop backend starts, so a
// later launch needs no display and starts no toolkit) claims the instance
// (platform/single_instance.h) in the login's runtime folder, so it never
// depends on the data folder. A later launch hands over its working folder
// and arguments (or gives up after its tries) and ends the process with exit
// code 0. When no guard can be had at all the
// build fails with a message that says so: the program never runs unguarded.
//
// The first launch keeps the claim for its whole life. Its set-up starts a
// thread that does nothing but serve later launches: each hand-over is
// posted to the UI thread, where the callback runs, and the later launch is
// told it was handled once the callback has returned. The framework's
// clean-up at exit stops that thread and removes the socket file.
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
