/*
 * Starts and watches processes for tests, and reads /proc about this process and others. Child
 * forks a program with a merged environment and puts it in its own process group, so the
 * destructor can kill it together with anything it started. The child's standard output goes to a
 * pipe that read_line buffers and splits into lines. wait reaps the child and drains what is left
 * of its output. run_command and run_tool run shell commands through popen and collect what they
 * print and how they ended.
 */
#include "child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "files.h"

extern char** environ;

namespace halvane::test {
namespace {

// The pointers point into `strings`, so that vector must stay alive and unchanged until execve;
// the trailing null ends the list as execve requires.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// The read end of a shell command's output, closed once; closing waits for
// the shell and gives its wait status.
class ShellPipe {
 public:
  explicit ShellPipe(const std::string& command) : pipe_(popen(command.c_str(), "r")) {}
  ~ShellPipe() {
    if (pipe_) pclose(pipe_);
  }
  ShellPipe(const ShellPipe&) = delete;
  ShellPipe& operator=(const ShellPipe&) = delete;

  explicit operator bool() const { return pipe_ != nullptr; }
  FILE* get() const { return pipe_; }
  // Clearing pipe_ before pclose keeps the destructor from closing the stream a second time.
  int close() { return pclose(std::exchange(pipe_, nullptr)); }

 private:
  FILE* pipe_;
};

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& stderr_file) {
  std::map<std::string, std::string> merged;
  // An entry without '=' becomes a name with an empty value; a name seen twice keeps its last
  // value.
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    merged[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
  }
  for (const auto& [k, v] : env) {
    // An empty value removes the name, so a test cannot pass a variable set to the empty string.
    if (v.empty())
      merged.erase(k);
    else
      merged[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : merged) env_strings.push_back(k + "=" + v);
  std::vector<std::string> args = argv;
  auto c_args = c_strings(args);
  auto c_env = c_strings(env_strings);

  int ends[2];
  // When the pipe cannot be made, pid_ stays -1 and out_ stays empty: read_line returns nothing at
  // once and the destructor does nothing.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  platform::UniqueFd read_end(ends[0]);
  platform::UniqueFd write_end(ends[1]);
  // Every descriptor here is close-on-exec; the copies dup2 makes on 1 and 2 are not, so the
  // program keeps only those.
  platform::UniqueFd err(open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  pid_ = fork();
  if (pid_ == 0) {
    dup2(write_end.get(), 1);
    if (err) dup2(err.get(), 2);
    // A process group of its own, led by the child's pid, lets the destructor signal the whole
    // group through -pid_.
    setpgid(0, 0);
    // execve does no PATH search, so argv[0] must be a path to the program; if exec fails the
    // child exits with 127.
    execve(c_args[0], c_args.data(), c_env.data());
    _exit(127);
  }
  // Our copies of the write end and the error file close here, so the pipe
  // ends when the child's output does.
  out_ = std::move(read_end);
}

Child::~Child() {
  // status_ is set only after wait reaped the child, so a reaped pid, which the system may reuse,
  // is never signalled.
  if (pid_ > 0 && !status_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Whole lines already buffered are returned before any new read, so one read that brought
    // several lines serves several calls.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      lines_.push_back(line);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !out_) return std::nullopt;
    pollfd p{out_.get(), POLLIN, 0};
    // A time-out or an interrupted poll loops back to recompute the time left, and the loop ends
    // there once the deadline has passed.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_.get(), buf, sizeof buf);
    // End of output or a read error closes the pipe, so every later call returns nothing at once.
    if (n <= 0) {
      out_.reset();
      return std::nullopt;
    }
    buffer_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<std::string> Child::wait_for_line(const std::string& prefix,
                                                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    // Lines that do not match are passed over but stay in lines().
    if (line->rfind(prefix, 0) == 0) return line;
  }
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // A signal maps to 128 plus its number: SIGKILL, 9, gives 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      // Collect what is left of the output.
      while (read_line(100ms)) {
      }
      return status_;
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

void Child::signal(int sig) {
  // Only the child itself gets the signal, not the rest of its group.
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::string run_tool(const std::string& display, const std::string& command, int* code) {
  RunResult r = run_command("DISPLAY=" + display + " " + command);
  if (code) *code = r.exit_code;
  return r.out;
}

RunResult run_command(const std::string& command) {
  RunResult r;
  ShellPipe shell(command);
  // When popen fails the result keeps exit_code -1, signal 0 and no output.
  if (!shell) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, shell.get())) > 0) r.out.append(buf, n);
  int status = shell.close();
  // A signal leaves exit_code at -1 and fills signal instead.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

int open_descriptor_count() {
  int count = 0;
  // The iterator's own descriptor on /proc/self/fd is among those it lists.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

bool holds_descriptor_of(const std::filesystem::path& path) {
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    // Links are compared as read, with neither path made canonical; a link that cannot be read
    // gives an empty path and no match.
    if (std::filesystem::read_symlink(e.path(), ec) == path) return true;
  }
  return false;
}

char process_state(int pid) {
  std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  // The command name in parentheses may itself hold ')', so the last one is found; the state
  // letter follows it after one space.
  auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

bool process_running(int pid) {
  char s = process_state(pid);
  // Z is a zombie and X a dead process; both count as ended.
  return s != 0 && s != 'Z' && s != 'X';
}

}  // namespace halvane::test
