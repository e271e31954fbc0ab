// The system's service manager: on Linux systemd, asked through its command
// tool. Blocks until the tool has ended; any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace halvane::platform {

// systemd's command tool at its standard place (with /usr merged, /bin is
// the same folder). Started by this path alone: no shell, no PATH search.
inline constexpr std::string_view kSystemctlPath = "/usr/bin/systemctl";

// Whether the service manager knows a unit file named `unit`, enabled or not:
// `systemctl list-unit-files --quiet <unit>` started from `systemctl`, with
// standard input from the null device, ended with exit code 0. Its output is
// dropped unread; it needs no running systemd. A tool that is missing, cannot
// be started or fails in any way counts as no unit.
bool service_unit_known(std::string_view unit,
                        const std::filesystem::path& systemctl = kSystemctlPath);

}  // namespace halvane::platform
