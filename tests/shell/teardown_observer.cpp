// Built with the program's own main into a program that is the shipped one
// but for its backend factory: this definition of new_app_builder takes the
// place of the backend library's, wraps the real GTK backend, and writes
// "backend released" to standard output once the runtime, which owns the
// backend alone, has let it go.
#include <cstdio>
#include <memory>
#include <utility>

#include "backend/gtk/gtk_backend.h"
#include "framework/app.h"

namespace halvane::framework {
namespace {

class ObservedBackend final : public DesktopBackend {
 public:
  explicit ObservedBackend(std::unique_ptr<DesktopBackend> inner) : inner_(std::move(inner)) {}
  ~ObservedBackend() override {
    inner_.reset();
    std::fputs("backend released\n", stdout);
    std::fflush(stdout);
  }

  void set_events(BackendEvents* events) override { inner_->set_events(events); }
  void set_web_storage(std::optional<WebStorage> storage) override {
    inner_->set_web_storage(std::move(storage));
  }
  Result<std::shared_ptr<Window>> create_window(const WindowOptions& options) override {
    return inner_->create_window(options);
  }
  void destroy_window(const std::string& label) override { inner_->destroy_window(label); }
  void post(std::function<void()> task) override { inner_->post(std::move(task)); }
  RunOutcome run() override { return inner_->run(); }
  void quit(int code) override { inner_->quit(code); }

 private:
  std::unique_ptr<DesktopBackend> inner_;
};

}  // namespace

AppBuilder new_app_builder() {
  return AppBuilder([]() -> Result<std::unique_ptr<DesktopBackend>> {
    auto backend = backend::gtk::GtkBackend::create();
    if (!backend) return backend.error();
    return std::unique_ptr<DesktopBackend>(std::make_unique<ObservedBackend>(std::move(*backend)));
  });
}

}  // namespace halvane::framework
