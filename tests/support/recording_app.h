// A recording application runtime for tests: posted tasks wait in a queue
// until the test runs them (the test plays the UI thread), and a recording
// window that keeps every URL and script it is given (also the window of the
// recording backend).
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "framework/window.h"

namespace halvane::test {

// Keeps every call, URL and script it is given; with a log, also writes
// each action there as "<label>: <action>" in order with other windows'.
// It holds no documents: a script is kept as it was sent, whatever a web
// view would later do with it.
class RecordingWindow : public framework::Window {
 public:
  explicit RecordingWindow(std::string label = "main", std::string title = "Halvane",
                           std::string url = "halvane://localhost/index.html",
                           std::vector<std::string>* log = nullptr)
      : label_(std::move(label)), title_(std::move(title)), url_(std::move(url)), log_(log) {}

  const std::string& label() const override { return label_; }
  Result<void> show() override { return record("show", "show"); }
  Result<void> hide() override { return record("hide", "hide"); }
  Result<void> unminimize() override { return record("unminimize", "unminimize"); }
  Result<void> focus() override { return record("focus", "focus"); }
  Result<void> navigate(const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      urls_.push_back(url);
      url_ = url;
    }
    return record("navigate", "navigate " + url);
  }
  Result<void> eval_script(const std::string& script) override {
    {
      std::lock_guard lock(mutex_);
      scripts_.push_back(script);
    }
    return record("eval_script", "eval " + script);
  }
  // Kept with the scripts of eval_script; the call tells them apart.
  Result<void> pin_script(const std::string& script) override {
    {
      std::lock_guard lock(mutex_);
      scripts_.push_back(script);
    }
    return record("pin_script", "pin " + script);
  }
  Result<std::string> title() const override { return title_; }
  Result<std::string> url() const override {
    std::lock_guard lock(mutex_);
    return url_;
  }
  Result<framework::WindowState> query_state() const override { return state; }
  void open_file_dialog(const platform::OpenDialogOptions& options,
                        platform::OpenDialogDone done) override {
    last_dialog = options;
    done(dialog_answer);
  }

  // The page's address as a page would report it, without a navigation.
  void set_url(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
  }

  std::vector<std::string> urls() const {
    std::lock_guard lock(mutex_);
    return urls_;
  }
  std::vector<std::string> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  // Every call in order: "show", "navigate", "eval_script", "pin_script", ...
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  framework::WindowState state;
  // Every action is still recorded, then fails as on a window that is gone.
  bool fail = false;
  platform::OpenDialogResult dialog_answer = std::optional<std::vector<std::string>>();
  std::optional<platform::OpenDialogOptions> last_dialog;

 private:
  Result<void> record(const char* call, const std::string& action) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(call);
    if (log_) log_->push_back(label_ + ": " + action);
    if (fail) return Error::message("window is gone");
    return {};
  }

  std::string label_;
  std::string title_;
  mutable std::mutex mutex_;
  std::string url_;
  std::vector<std::string>* log_;
  std::vector<std::string> urls_;
  std::vector<std::string> scripts_;
  std::vector<std::string> calls_;
};

class RecordingRuntime : public framework::AppRuntime {
 public:
  RecordingRuntime() : main_(std::make_shared<RecordingWindow>("main")) {}
  ~RecordingRuntime() override { close_ui_poster(); }

  void post_to_ui_thread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    post_times_.push_back(std::chrono::steady_clock::now());
  }
  framework::WindowRef find_window(std::string_view label) override {
    return label == main_->label() ? main_ : nullptr;
  }
  void exit_app(int code) override {
    std::lock_guard lock(mutex_);
    exit_codes_.push_back(code);
  }

  // Plays the UI thread: runs every queued task in posting order.
  void run_pending() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::size_t pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }
  std::vector<std::chrono::steady_clock::time_point> post_times() const {
    std::lock_guard lock(mutex_);
    return post_times_;
  }
  std::vector<int> exit_codes() const {
    std::lock_guard lock(mutex_);
    return exit_codes_;
  }
  const std::shared_ptr<RecordingWindow>& main_window() const { return main_; }

 private:
  std::shared_ptr<RecordingWindow> main_;
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::chrono::steady_clock::time_point> post_times_;
  std::vector<int> exit_codes_;
};

}  // namespace halvane::test
