#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace halvane::test {

XServer::XServer(const std::filesystem::path& log_file, const std::string& screen) {
  for (int attempt = 0; attempt < 3 && !start(log_file, screen); ++attempt) {
  }
}

XServer::~XServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool XServer::start(const std::filesystem::path& log_file, const std::string& screen) {
  // The number the server took comes back on a pipe.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the session outlives a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int w = ::dup(fds[1]);  // without O_CLOEXEC
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    std::string fd = std::to_string(w);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (log >= 0) ::close(log);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  // A server that gives up closes the pipe; a bound that only catches hangs.
  while (::poll(&p, 1, 60000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  if (number.empty()) {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return false;
  }
  pid_ = pid;
  display_ = ":" + number;
  return true;
}

}  // namespace halvane::test
