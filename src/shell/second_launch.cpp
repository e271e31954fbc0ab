#include "shell/second_launch.h"

#include "shell/main_window.h"

namespace halvane::shell {

void on_second_instance(const framework::AppHandle& app, std::vector<std::string> args,
                        std::string working_dir) {
  // A later launch only asks for the window; its arguments and folder carry
  // nothing this program acts on.
  (void)args;
  (void)working_dir;
  show_main_window(app);
}

}  // namespace halvane::shell
