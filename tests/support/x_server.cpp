#include "x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/unique_fd.h"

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
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  platform::UniqueFd log(::open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  pid_t pid = ::fork();
  if (pid == 0) {
    // Nothing of the session outlives a test that dies.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    int w = ::dup(write_end.get());  // without O_CLOEXEC
    if (log) {
      ::dup2(log.get(), 1);
      ::dup2(log.get(), 2);
    }
    std::string fd = std::to_string(w);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Only the server may hold the write end, or a server that gives up would
  // leave the pipe open.
  write_end.reset();
  log.reset();
  std::string number;
  pollfd p{read_end.get(), POLLIN, 0};
  // A server that gives up closes the pipe; a bound that only catches hangs.
  while (::poll(&p, 1, 60000) > 0) {
    char c;
    if (::read(read_end.get(), &c, 1) != 1 || c == '\n') break;
    number += c;
  }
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
