#include "wayland_compositor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "desktop_session.h"

namespace halvane::test {

WaylandCompositor::WaylandCompositor(const std::filesystem::path& runtime_dir,
                                     const std::string& name,
                                     const std::filesystem::path& log_file) {
  const std::string runtime = "XDG_RUNTIME_DIR=" + runtime_dir.string();
  const std::string socket = "--socket=" + name;
  pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the session outlives a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    const char* env[] = {"PATH=/usr/bin:/bin", runtime.c_str(), nullptr};
    // The kiosk shell starts no helper programs; without a configuration
    // file no input method is started either.
    ::execle("/usr/bin/weston", "weston", "--backend=headless-backend.so", socket.c_str(),
             "--shell=kiosk-shell.so", "--no-config", "--idle-time=0", static_cast<char*>(nullptr),
             env);
    ::_exit(127);
  }
  if (pid < 0) return;
  pid_ = pid;
  if (!eventually([&] { return std::filesystem::exists(runtime_dir / name); }, 60s)) end();
}

WaylandCompositor::~WaylandCompositor() { end(); }

void WaylandCompositor::end() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

}  // namespace halvane::test
