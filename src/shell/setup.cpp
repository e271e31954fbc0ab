#include "shell/setup.h"

#include <utility>

#include "base/panic.h"
#include "framework/app_access.h"
#include "manifest/window_label.h"
#include "platform/thread.h"
#include "shell/page_commands.h"
#include "shell/site_config.h"
#include "shell/tray_menu.h"
#include "supervisor/context.h"
#include "supervisor/supervise.h"

namespace halvane::shell {
namespace {
// What a thread gets when it asks for nothing special.
constexpr std::size_t kDefaultThreadStack = 2 * 1024 * 1024;
}  // namespace

Result<void> setup_shell(framework::App& app) {
  auto resource_dir = framework::resolve_resource_dir();
  if (!resource_dir) return resource_dir.error();
  // The framework made the folder and holds it open, checked: one that
  // another user made or may change (XDG_DATA_HOME in a shared place) could
  // lead every file we write there into one of theirs.
  auto data_folder = framework::app_data_folder(app.handle());
  if (!data_folder) return data_folder.error();

  auto site_path = ensure_site_yaml(*resource_dir, **data_folder);
  if (!site_path) return site_path.error();
  if (auto tray = build_tray(app); !tray) return tray.error();
  enable_autostart_once(app.handle(), **data_folder);

  if (!app.find_window(manifest::kMainWindowLabel)) panic("main window");

  // The thread gets a worker's handle and the window's label, never the
  // window itself: nothing of the UI can be let go on it.
  supervisor::SupervisorContext context{
      framework::WorkerHandle(app.handle()), std::string(manifest::kMainWindowLabel),
      std::move(*data_folder), std::move(*resource_dir), std::move(*site_path)};
  // No name and the default stack. Detached on purpose: it may sit in a
  // health wait or a pause for minutes, and quitting must not wait for it;
  // it holds only the shared state and a poster that the end of the loop
  // closes, and ends with the process.
  auto thread =
      platform::spawn_thread("", kDefaultThreadStack, [context = std::move(context)]() mutable {
        supervisor::supervise_engine(std::move(context));
      });
  if (!thread) panic("failed to spawn thread: " + thread.error().text);
  return {};
}

}  // namespace halvane::shell
