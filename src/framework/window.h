// A window of the application with its web view.
//
// Ownership: windows are owned by the application; a WindowRef shares one and
// keeps the handle valid (a closed window's operations then fail). Threads:
// every method runs on the UI thread only. Other threads reach a window
// through navigate_window() and eval_script() (app_handle.h), which post to
// the UI thread and never wait.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace halvane::framework {

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> unminimize() = 0;
  virtual Result<void> focus() = 0;

  // Loads `url` in the web view.
  virtual Result<void> navigate(const std::string& url) = 0;
  // Runs `script` in the top frame of the page shown now; the result is not
  // read.
  virtual Result<void> eval_script(const std::string& script) = 0;

  virtual Result<std::string> title() const = 0;
  // The address of the page the web view shows now.
  virtual Result<std::string> url() const = 0;
};

using WindowRef = std::shared_ptr<Window>;

}  // namespace halvane::framework
