#include "platform/service_manager.h"

#include <string>

#include "platform/process.h"

namespace halvane::platform {

bool service_unit_known(std::string_view unit, const std::filesystem::path& systemctl) {
  // Only an absolute path is started: a bare name would be searched in PATH,
  // where any writable folder could stand in for the service manager.
  if (!systemctl.is_absolute()) return false;
  auto command = new_command(systemctl);
  command_arg(command, "list-unit-files");
  command_arg(command, "--quiet");
  command_arg(command, std::string(unit));
  auto output = run_command_output(command);
  return output.ok() && output->status.is_code(0);
}

}  // namespace halvane::platform
