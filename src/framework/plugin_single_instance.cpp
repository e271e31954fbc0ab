#include "framework/plugin_single_instance.h"

#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "framework/worker_handle.h"
#include "platform/single_instance.h"
#include "platform/thread.h"

namespace halvane::framework {
namespace {

// The service thread only polls and reads short messages.
constexpr std::size_t kServiceStackSize = 256 * 1024;

class SingleInstancePlugin final : public Plugin {
 public:
  explicit SingleInstancePlugin(SecondInstanceCallback callback) : callback_(std::move(callback)) {}

  // The plug-in is released in the framework's clean-up at exit: the service
  // ends, then its socket file goes, then the lock (members, below).
  ~SingleInstancePlugin() override {
    if (service_) service_->stop();
    if (thread_.joinable()) (void)thread_.join();
  }

  std::string_view name() const override { return "single-instance"; }

  Result<SetupOutcome> prepare(const AppContext& context) override {
    const std::string& identifier = context.config.identifier;
    if (identifier.empty()) return Error::message("the application has no identifier");
    product_name_ = context.config.product_name;
    auto folder = platform::open_instance_folder(identifier);
    if (!folder) return guard_error(folder.error());
    auto claim = platform::claim_instance(*folder, identifier);
    if (!claim) return guard_error(claim.error());

    if (std::holds_alternative<platform::LaterLaunch>(*claim)) {
      // Handed over or not, a later launch ends here: the user already has
      // the running instance.
      (void)platform::hand_over(*folder, identifier, platform::current_launch());
      return SetupOutcome::end_process(0);
    }
    auto& running = std::get<platform::RunningInstance>(*claim);
    lock_ = std::move(running.lock);
    listener_ = std::move(running.listener);
    return SetupOutcome::proceed();
  }

  Result<SetupOutcome> setup(const AppHandle& app) override {
    if (!listener_.is_open()) return SetupOutcome::proceed();
    auto service = platform::HandoverService::create(std::move(listener_));
    if (!service) return guard_error(service.error());
    service_ = std::make_shared<platform::HandoverService>(std::move(*service));
    // Joined in the destructor, after the service was told to stop.
    auto thread = platform::spawn_thread(
        "single-instance", kServiceStackSize,
        [worker = WorkerHandle(app), service = service_, callback = callback_] {
          service->serve([&worker, &callback](platform::Handover handover,
                                              platform::HandoverConnection connection) {
            // The UI thread acts on it and answers the later launch; this
            // thread goes straight back to its other connections.
            auto held = std::make_shared<platform::HandoverConnection>(std::move(connection));
            worker.post_to_app(
                [callback, held, handover = std::move(handover)](const AppHandle& app) mutable {
                  if (callback) {
                    callback(app, std::move(handover.args), std::move(handover.working_dir));
                  }
                  held->acknowledge();
                });
          });
        });
    if (!thread) return guard_error(thread.error());
    thread_ = std::move(*thread);
    return SetupOutcome::proceed();
  }

 private:
  Error guard_error(const Error& error) const {
    return Error{error.code,
                 "cannot make sure that only one " + product_name_ + " runs: " + error.text};
  }

  SecondInstanceCallback callback_;
  std::string product_name_;  // the application's, for the user's messages
  // Destroyed in reverse: the thread is joined first, then the service
  // removes its socket file, then the lock is released.
  platform::InstanceLock lock_;
  platform::HandoverListener listener_;
  std::shared_ptr<platform::HandoverService> service_;
  platform::Thread thread_;
};

}  // namespace

std::unique_ptr<Plugin> make_single_instance_plugin(SecondInstanceCallback callback) {
  return std::make_unique<SingleInstancePlugin>(std::move(callback));
}

}  // namespace halvane::framework
