// An X server of the test's own: Xvfb on a display number it picks itself.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace halvane::test {

class XServer {
 public:
  // `screen` as Xvfb takes it ("1280x1024x24"); Xvfb's output goes to
  // `log_file`. ok() tells whether it started.
  XServer(const std::filesystem::path& log_file, const std::string& screen);
  ~XServer();  // ends the server
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  bool ok() const { return !display_.empty(); }

 private:
  // One start; false when the server gave up (two servers starting at once
  // may reach for the same display number).
  bool start(const std::filesystem::path& log_file, const std::string& screen);

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace halvane::test
