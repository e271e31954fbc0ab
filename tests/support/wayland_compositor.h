// A Wayland compositor of the test's own: Weston without any screen
// (headless), alone, with no clients of its own.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace halvane::test {

class WaylandCompositor {
 public:
  // Listens on the socket `name` in `runtime_dir` (the clients'
  // XDG_RUNTIME_DIR); its output goes to `log_file`. ok() tells whether it
  // started.
  WaylandCompositor(const std::filesystem::path& runtime_dir, const std::string& name,
                    const std::filesystem::path& log_file);
  ~WaylandCompositor();  // ends it
  WaylandCompositor(const WaylandCompositor&) = delete;
  WaylandCompositor& operator=(const WaylandCompositor&) = delete;

  bool ok() const { return pid_ > 0; }
  // Ends it now, as the end of a login session does.
  void end();

 private:
  pid_t pid_ = -1;
};

}  // namespace halvane::test
