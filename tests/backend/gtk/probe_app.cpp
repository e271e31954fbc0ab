// A small program on the framework, for end-to-end tests: the real
// application context (splash page, access rules, page scripts), the dialog
// plug-in, and a "report" command through which a local page tells the test
// what it saw. Lines on standard output: "READY", "REPORT <json>",
// "EXIT <code>".
//
//   framework_probe_app [--navigate URL] [--script JS]
//                       [--fail-setup | --panic-in-loop | --fail-plugin |
//                        --end-in-plugin | --throw-in-plugin]
//
// --script is evaluated in the page every 200 ms until the program ends; the
// script itself must make sure it acts once per page load.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/panic.h"
#include "base/thread_edge.h"
#include "framework/app.h"
#include "framework/plugin_dialog.h"
#include "framework/worker_handle.h"
#include "manifest/app_context.h"
#include "support/script_pump.h"

namespace fw = halvane::framework;

namespace {

std::string g_navigate;
std::string g_script;

void say(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

bool report(fw::CommandMessage message) {
  if (message.name() != "report") return false;
  const auto* args = std::get_if<fw::Json>(&message.args());
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&message.args())) {
    fw::Json seen = fw::Json::array();
    for (uint8_t b : *bytes) seen.push_back(b);
    say("REPORT " + fw::Json{{"bytes", seen}}.dump());
  } else {
    say("REPORT " + args->dump());
  }
  fw::respond_to_command(message, fw::Json(true));
  if (args && args->is_object() && args->contains("exit")) {
    fw::exit_app(message.app(), (*args)["exit"].get<int>());
  }
  return true;
}

enum class PluginEnd { fail, end_process, throw_error };

class TestPlugin final : public fw::Plugin {
 public:
  explicit TestPlugin(PluginEnd end) : end_(end) {}
  std::string_view name() const override { return "probe"; }
  halvane::Result<fw::SetupOutcome> setup(const fw::AppHandle&) override {
    if (end_ == PluginEnd::end_process) return fw::SetupOutcome::end_process(0);
    if (end_ == PluginEnd::throw_error) throw std::runtime_error("the probe plug-in threw");
    return halvane::Error::message("the probe plug-in refuses to start");
  }

 private:
  PluginEnd end_;
};

}  // namespace

int main(int argc, char** argv) {
  halvane::set_current_thread_name("main");
  bool fail_setup = false, panic_in_loop = false;
  std::optional<PluginEnd> plugin;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--navigate" && i + 1 < argc)
      g_navigate = argv[++i];
    else if (a == "--script" && i + 1 < argc)
      g_script = argv[++i];
    else if (a == "--fail-setup")
      fail_setup = true;
    else if (a == "--panic-in-loop")
      panic_in_loop = true;
    else if (a == "--fail-plugin")
      plugin = PluginEnd::fail;
    else if (a == "--end-in-plugin")
      plugin = PluginEnd::end_process;
    else if (a == "--throw-in-plugin")
      plugin = PluginEnd::throw_error;
  }
  int code = 0;
  // The main thread's edge as in the program itself.
  const auto outcome = halvane::run_at_edge([&] {
    auto builder = fw::new_app_builder();
    builder.register_plugin(fw::make_dialog_plugin());
    if (plugin) builder.register_plugin(std::make_unique<TestPlugin>(*plugin));
    builder.set_command_handler(report);
    builder.set_setup_hook([=](fw::App& app) -> halvane::Result<void> {
      if (fail_setup) return halvane::Error::message("the probe was asked to fail");
      auto window = app.find_window("main");
      if (!window) return halvane::Error::message("main window");
      auto handle = app.handle();
      if (panic_in_loop) {
        handle.post_to_ui_thread([] { halvane::panic("the probe panicked in the loop"); });
      }
      if (!g_navigate.empty()) (void)window->navigate(g_navigate);
      if (!g_script.empty()) halvane::test::pump_script(fw::WorkerHandle(handle), "main", g_script);
      return {};
    });
    auto context = halvane::manifest::build_app_context(halvane::manifest::embedded_asset_table());
    auto app = fw::build_app(std::move(builder), std::move(context));
    if (!app) {
      std::fprintf(stderr, "error while building the probe: %s\n", app.error().text.c_str());
      code = halvane::kPanicExitCode;
      return;
    }
    fw::run_app(std::move(*app), [](const fw::AppHandle&, fw::RunEvent event) {
      if (event.kind == fw::RunEventKind::ready_event) say("READY");
      if (event.kind == fw::RunEventKind::exit_event)
        say("EXIT " + std::to_string(event.exit_code));
    });
  });
  if (outcome == halvane::EdgeOutcome::panicked) {
    std::fflush(nullptr);
    return halvane::kPanicExitCode;
  }
  return code;
}
