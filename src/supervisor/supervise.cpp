#include "supervisor/supervise.h"

#include <optional>
#include <variant>

#include "base/panic.h"
#include "framework/url.h"
#include "manifest/engine_address.h"
#include "platform/service_manager.h"
#include "supervisor/discovery.h"
#include "supervisor/engine_start.h"
#include "supervisor/engine_state.h"
#include "supervisor/failure_report.h"
#include "supervisor/health_wait.h"
#include "supervisor/watch.h"

namespace halvane::supervisor {

namespace {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace

std::string engine_address(uint16_t port, uint64_t start_ms) {
  return manifest::engine_origin(port) + "/?start=" + std::to_string(start_ms);
}

void supervise_engine(SupervisorContext context) {
  RealSupervisorClock clock;
  supervise_engine(std::move(context), clock, platform::kSystemctlPath);
}

void supervise_engine(SupervisorContext context, SupervisorClock& clock,
                      const std::filesystem::path& systemctl) {
  context.app.check_off_ui_thread("supervise_engine");
  auto startup_failed = [&](const std::string& message) {
    show_startup_error(context.app, context.window_label, *context.data_folder, message);
  };

  uint16_t port = 0;
  bool scan_mode = false;
  if (auto found = find_running_engine()) {
    port = *found;  // someone else's engine: never stored, never stopped
  } else if (check_engine_service(systemctl)) {
    scan_mode = true;  // the service runs the engine; we never start one
  } else {
    auto chosen = choose_engine_port(*context.data_folder);
    if (!chosen) return startup_failed(no_free_port_message());
    port = *chosen;
    // A poisoned lock panics here, before anything is started. The report of
    // a failed start waits until the lock is free.
    Result<EngineStart> started = [&] {
      auto owned = context.app.lookup_state<Engine>().owned.lock();
      return start_owned_engine(*owned, context, port);
    }();
    if (!started)
      return startup_failed("The engine could not be started (" + started.error().text + ").");
    if (*started == EngineStart::program_exiting) return;
  }

  auto waited = wait_for_engine(context.app, port, scan_mode, clock);
  bool ready = std::visit(Overloaded{
                              [&](const WaitReady& r) {
                                port = r.port;
                                return true;
                              },
                              [&](const WaitStopped& s) {
                                startup_failed("The engine stopped (" + s.status + ").");
                                return false;
                              },
                              [&](const WaitProgramExiting&) { return false; },
                              [&](const WaitTimedOut&) {
                                // An engine we own keeps running and stays in
                                // Engine; the exit handler stops it.
                                startup_failed("The engine did not answer within 3 minutes.");
                                return false;
                              },
                          },
                          waited.outcome);
  if (!ready) return;

  // The address is built from two numbers and always parses; a failure here
  // would be a fault of ours. The request is posted; whether the page loads
  // is not our business.
  auto url = framework::parse_url(engine_address(port, waited.start_ms));
  if (!url) panic("engine address: " + url.error().text);
  framework::navigate_window(context.app, context.window_label, url->href());

  if (auto message = watch_engine(context, port, clock)) {
    show_fatal_error(context.app, context.window_label, *context.data_folder, std::move(*message));
  }
}

}  // namespace halvane::supervisor
