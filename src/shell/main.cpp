// The program's entry point: assembles the application and gives the main
// thread to the event loop for the rest of the process's life.
#include <cstdio>

#include "base/panic.h"
#include "base/thread_edge.h"
#include "framework/app.h"
#include "manifest/app_context.h"
#include "shell/assembly.h"
#include "shell/run_event.h"

namespace {

[[noreturn]] void run() {
  using namespace halvane;
  framework::AppBuilder builder = shell::assemble_application();
  framework::AppContext context =
      manifest::create_app_context_on_thread(manifest::embedded_asset_table());
  auto app = framework::build_app(std::move(builder), std::move(context));
  if (!app) panic("error while building Halvane: " + app.error().text);
  framework::run_app(std::move(*app), shell::on_run_event);
}

}  // namespace

int main() {
  halvane::set_current_thread_name("main");
  // run() ends the process itself; it comes back only after a panic before
  // the event loop. The report goes to standard error, which a desktop start
  // usually discards; the exit code tells.
  (void)halvane::run_at_edge(run);
  std::fflush(nullptr);
  return halvane::kPanicExitCode;
}
