/*
 * Implements the recording desktop backend and helpers for framework tests. Each RecordingBackend
 * shares one BackendRecord with the test: it appends its actions to the record's log, keeps the
 * windows it creates there by label, and its run takes queued tasks from the record in order until
 * a quit or a panic. test_context builds an application context with one main window, and
 * reply_into builds a command reply whose answers land in a shared Answer.
 */
#include "recording_backend.h"

#include <stdlib.h>

#include <exception>

#include "base/panic.h"
#include "framework/access.h"
#include "framework/page_scripts.h"
#include "manifest/access_rules.h"

namespace halvane::test {

// Everything here implements or builds framework types.
using namespace halvane::framework;

// Points XDG_DATA_HOME and XDG_CACHE_HOME at what data_home() and cache_home() return, replacing
// any earlier value, for the whole process.
BackendRecord::BackendRecord() {
  ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
  ::setenv("XDG_CACHE_HOME", cache_home().c_str(), 1);
}

void RecordingBackend::set_web_storage(std::optional<WebStorage> storage) {
  record_->log.push_back(storage ? "web storage " + storage->data->path().string() + " " +
                                       storage->cache->path().string()
                                 : std::string("web storage in memory"));
}

Result<std::shared_ptr<Window>> RecordingBackend::create_window(const WindowOptions& options) {
  record_->log.push_back("create window " + options.label + " at " + options.url);
  auto window =
      std::make_shared<RecordingWindow>(options.label, options.title, options.url, &record_->log);
  // A second window with the same label replaces the first here; destroy_window only logs and
  // reports, and leaves the entry.
  record_->windows[options.label] = window;
  return std::shared_ptr<Window>(window);
}

void RecordingBackend::destroy_window(const std::string& label) {
  record_->log.push_back("destroy window " + label);
  if (record_->events) record_->events->window_event(label, WindowEventKind::destroyed);
}

template <typename F>
void RecordingBackend::guarded(F&& body) {
  // After the first exception every later body is skipped, so a panic is reported once and stops
  // the run.
  if (panicked_) return;
  try {
    body();
  } catch (const std::exception& e) {
    report_panic(e.what());
    panicked_ = true;
  }
}

DesktopBackend::RunOutcome RecordingBackend::run() {
  guarded([&] { record_->events->loop_ready(); });
  while (!quitting_ && !panicked_) {
    // Running out of tasks without a quit ends the run with code -1, not as a panic.
    if (record_->tasks.empty()) return RunOutcome{-1, false};
    auto task = std::move(record_->tasks.front());
    record_->tasks.pop_front();
    guarded(task);
  }
  // A panic wins over any quit code.
  return RunOutcome{panicked_ ? kPanicExitCode : code_, panicked_};
}

void RecordingBackend::quit(int code) {
  record_->log.push_back("quit " + std::to_string(code));
  // Only the first quit's code counts: quit(3) then quit(5) logs both, and run returns 3.
  if (!quitting_) code_ = code;
  quitting_ = true;
}

AppBuilder recording_builder(const std::shared_ptr<BackendRecord>& record) {
  // Each build makes a new backend over the same shared record.
  return AppBuilder([record]() -> Result<std::unique_ptr<DesktopBackend>> {
    return std::unique_ptr<DesktopBackend>(std::make_unique<RecordingBackend>(record));
  });
}

namespace {

class LoggingAssets final : public AssetProvider {
 public:
  explicit LoggingAssets(std::vector<std::string>* log) : log_(log) {}
  void setup_assets(const AppHandle&) override { log_->push_back("setup_assets"); }
  std::optional<std::vector<uint8_t>> lookup_asset(std::string_view key) const override {
    // Only "/index.html" has content, a fixed splash page.
    if (key != "/index.html") return std::nullopt;
    std::string page = "<p>splash</p>";
    return std::vector<uint8_t>(page.begin(), page.end());
  }
  std::vector<AssetEntry> iter_assets() const override { return {}; }
  std::vector<std::string_view> script_hashes(std::string_view) const override { return {}; }

 private:
  std::vector<std::string>* log_;
};

class StoringReply final : public CommandReply {
 public:
  explicit StoringReply(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
  void send(Result<Json> answer) override {
    // value keeps the last answer and count how many were sent, so a test can see a reply sent
    // twice.
    answer_->value = std::move(answer);
    ++answer_->count;
  }

 private:
  std::shared_ptr<Answer> answer_;
};

}  // namespace

AppContext test_context(std::vector<std::string>* log) {
  AppContext context;
  context.config.product_name = "Halvane";
  context.config.identifier = "com.halvane.test";
  WindowConfig main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Halvane";
  main.width = 1280;
  main.height = 860;
  main.min_width = 760;
  main.min_height = 560;
  context.config.windows.push_back(main);
  // Access rules are built from the framework's permission catalogue.
  PermissionCatalogue catalogue = build_permission_catalogue();
  AccessRules rules = manifest::build_access_rules(catalogue);
  context.access_authority = AccessAuthority(std::move(catalogue), std::move(rules), false);
  context.asset_table = std::make_unique<LoggingAssets>(log);
  context.page_scripts = PageScripts{framework_page_scripts()};
  return context;
}

std::unique_ptr<CommandReply> reply_into(std::shared_ptr<Answer> answer) {
  return std::make_unique<StoringReply>(std::move(answer));
}

}  // namespace halvane::test
