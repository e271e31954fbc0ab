// The program's own assembly with one addition, for testing the page
// commands from real pages: a "report" command through which a page tells
// the test what it saw (a line "REPORT <json>" on standard output), and a
// script given with --script that is evaluated in the window every 200 ms
// (the script makes sure it acts once per page load; like every script of the
// program it runs in the window's own pages only; --every sets the interval
// in ms). Everything else is the program's: plug-ins, handlers, set-up hook,
// context, access rules.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "base/panic.h"
#include "framework/app.h"
#include "framework/worker_handle.h"
#include "manifest/app_context.h"
#include "shell/assembly.h"
#include "shell/page_commands.h"
#include "shell/run_event.h"
#include "shell/setup.h"
#include "support/script_pump.h"

namespace fw = halvane::framework;

namespace {

std::string g_script;
std::chrono::milliseconds g_every{200};

bool report_or_dispatch(fw::CommandMessage message) {
  if (message.name() != "report") return halvane::shell::dispatch_command(std::move(message));
  const auto* args = std::get_if<fw::Json>(&message.args());
  std::string line = "REPORT " + (args ? args->dump() : std::string("<bytes>")) + "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  fw::respond_to_command(message, fw::Json(true));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  halvane::set_current_thread_name("main");
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--script") g_script = argv[i + 1];
    if (std::string(argv[i]) == "--every")
      g_every = std::chrono::milliseconds(std::atoi(argv[i + 1]));
  }
  try {
    fw::AppBuilder builder = halvane::shell::assemble_application();
    builder.set_command_handler(report_or_dispatch);
    builder.set_setup_hook([](fw::App& app) -> halvane::Result<void> {
      auto done = halvane::shell::setup_shell(app);
      if (!done) return done;
      halvane::test::pump_script(fw::WorkerHandle(app.handle()), "main", g_script, g_every);
      return {};
    });
    auto context =
        halvane::manifest::create_app_context_on_thread(halvane::manifest::embedded_asset_table());
    auto app = fw::build_app(std::move(builder), std::move(context));
    if (!app) halvane::panic("error while building the page host: " + app.error().text);
    fw::run_app(std::move(*app), halvane::shell::on_run_event);
  } catch (const halvane::Panic& p) {
    halvane::report_panic(p.what());
    return halvane::kPanicExitCode;
  }
}
