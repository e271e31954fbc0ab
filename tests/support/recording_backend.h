// A desktop backend for unit tests: records what the framework asks of it,
// runs posted tasks in order as its "loop", and lets a test play the window
// system and the pages (close requests, page calls with their URL).
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"
#include "framework/backend.h"
#include "support/files.h"
#include "support/recording_app.h"

namespace halvane::test {

// What a test keeps of the backend after the runtime took it over.
struct BackendRecord {
  // The runtime opens the application's data and cache folders when its
  // loop is ready: here, under a folder of the test's own.
  BackendRecord();
  TempDir folders;
  std::filesystem::path data_home() const { return folders.path() / "data"; }
  std::filesystem::path cache_home() const { return folders.path() / "cache"; }

  std::vector<std::string> log;
  std::map<std::string, std::shared_ptr<RecordingWindow>> windows;
  std::deque<std::function<void()>> tasks;
  framework::BackendEvents* events = nullptr;
};

class RecordingBackend final : public framework::DesktopBackend {
 public:
  explicit RecordingBackend(std::shared_ptr<BackendRecord> record) : record_(std::move(record)) {}

  void set_events(framework::BackendEvents* events) override { record_->events = events; }
  // Logs "web storage <data> <cache>" with the folders' paths, or "web
  // storage in memory".
  void set_web_storage(std::optional<framework::WebStorage> storage) override;
  Result<std::shared_ptr<framework::Window>> create_window(
      const framework::WindowOptions& options) override;
  void destroy_window(const std::string& label) override;
  void post(std::function<void()> task) override { record_->tasks.push_back(std::move(task)); }
  // Delivers loop_ready, then runs queued tasks until quit() or a panic. A
  // loop that runs out of tasks ends with -1 (a test that forgot to quit).
  RunOutcome run() override;
  void quit(int code) override;

 private:
  template <typename F>
  void guarded(F&& body);

  std::shared_ptr<BackendRecord> record_;
  bool quitting_ = false;
  bool panicked_ = false;
  int code_ = 0;
};

// A builder whose backend records into `record`.
framework::AppBuilder recording_builder(const std::shared_ptr<BackendRecord>& record);

// A context like the program's: one window "main" on "index.html", the real
// access rules and page scripts, and an asset provider that logs
// setup_assets into `log` (which must outlive the context).
framework::AppContext test_context(std::vector<std::string>* log);

// Where a page call's answer lands.
struct Answer {
  std::optional<Result<framework::Json>> value;
  int count = 0;
};
// A reply that stores into `answer`.
std::unique_ptr<framework::CommandReply> reply_into(std::shared_ptr<Answer> answer);

}  // namespace halvane::test
