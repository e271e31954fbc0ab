// The running instance's answer to a later launch of the program.
#pragma once

#include <string>
#include <vector>

#include "framework/app_handle.h"

namespace halvane::shell {

// UI thread; called once for each later launch that hands over. Brings the
// window "main" forward; what the launch carried is not used.
void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args,
                        std::string working_dir);

}  // namespace halvane::shell
