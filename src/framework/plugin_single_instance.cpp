#include "framework/plugin_single_instance.h"

#include <memory>
#include <utility>
#include <variant>

#include "framework/app_access.h"
#include "platform/single_instance.h"
#include "platform/thread.h"

namespace halvane::framework {
namespace {

// The service thread only waits in accept() and reads short messages.
constexpr std::size_t kServiceStackSize = 256 * 1024;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  std::string_view name() const override { return "single-instance"; }

  Result<SetupOutcome> setup(const AppHandle& app) override {
    const AppContext* context = app_context(app);
    if (!context || context->config.identifier.empty()) return SetupOutcome::proceed();
    const std::string& identifier = context->config.identifier;

    auto folder = platform::instance_folder();
    if (!folder) return SetupOutcome::proceed();
    auto claim = platform::claim_instance(*folder, identifier);
    if (!claim) return SetupOutcome::proceed();

    if (std::holds_alternative<platform::LaterLaunch>(*claim)) {
      // Handed over or not, a later launch ends here: the user already has
      // the running instance.
      (void)platform::hand_over(*folder, identifier, platform::current_launch());
      return SetupOutcome::end_process(0);
    }

    auto& running = std::get<platform::RunningInstance>(*claim);
    lock_ = std::move(running.lock);
    if (running.listener.is_open()) serve(app, std::move(running.listener));
    return SetupOutcome::proceed();
  }

 private:
  void serve(const AppHandle& app, platform::HandoverListener listener) {
    auto shared_listener = std::make_shared<platform::HandoverListener>(std::move(listener));
    SecondInstanceCallback callback = callback_;
    // The thread owns the listener for the rest of the process and hands
    // every hand-over to the UI thread without waiting for it there.
    auto started = platform::spawn_thread(
        "single-instance", kServiceStackSize, [app, shared_listener, callback] {
          platform::serve_handovers(*shared_listener, [&app, &callback](
                                                          platform::Handover handover,
                                                          platform::HandoverConnection connection) {
            auto held = std::make_shared<platform::HandoverConnection>(std::move(connection));
            app.post_to_ui_thread([app, callback, held, handover = std::move(handover)]() mutable {
              if (callback) {
                callback(app, std::move(handover.args), std::move(handover.working_dir));
              }
              held->acknowledge();
            });
          });
        });
    // Without the thread later launches find no answer and end after their
    // tries; this instance runs on regardless.
    (void)started;
  }

  SecondInstanceCallback callback_;
  platform::InstanceLock lock_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace halvane::framework
