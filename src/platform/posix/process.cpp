#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/posix/session_sweep.h"

extern char** environ;

namespace halvane::platform {

Command new_command(std::filesystem::path program) {
  Command command;
  command.program = std::move(program);
  return command;
}

void command_arg(Command& command, std::string arg) { command.args.push_back(std::move(arg)); }

void command_env(Command& command, std::string name, std::string value) {
  for (auto& [n, v] : command.env) {
    if (n == name) {
      v = std::move(value);
      return;
    }
  }
  command.env.emplace_back(std::move(name), std::move(value));
}

void command_current_dir(Command& command, std::filesystem::path dir) {
  command.current_dir = std::move(dir);
}

void command_current_folder(Command& command, std::shared_ptr<const Folder> folder) {
  command.current_folder = std::move(folder);
}

void command_stdio(Command& command, File stdout_file, File stderr_file) {
  command.stdout_file = std::move(stdout_file);
  command.stderr_file = std::move(stderr_file);
}

void command_own_session(Command& command) { command.own_session = true; }

Child::~Child() { release(); }

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_session_(std::exchange(other.own_session_, false)),
      reaped_(std::exchange(other.reaped_, false)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    own_session_ = std::exchange(other.own_session_, false);
    reaped_ = std::exchange(other.reaped_, false);
    exit_ = std::exchange(other.exit_, std::nullopt);
  }
  return *this;
}

void Child::release() {
  // A process that has already ended is reaped here so it does not linger
  // as a zombie; one that still runs is left alone (WNOHANG never waits).
  reap_if_ended();
  pid_ = -1;
  own_session_ = false;
  reaped_ = false;
  exit_.reset();
}

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

Error invalid_input() { return Error::message("nul byte found in provided data"); }

// argv and envp in the form exec wants; the strings live as long as this.
class ExecStrings {
 public:
  static Result<ExecStrings> build(const Command& command, const std::string& argv0) {
    ExecStrings s;
    if (has_nul(argv0)) return invalid_input();
    s.argv_store_.push_back(argv0);
    for (const auto& a : command.args) {
      if (has_nul(a)) return invalid_input();
      s.argv_store_.push_back(a);
    }
    if (!command.env.empty()) {
      for (const auto& [name, value] : command.env) {
        if (name.empty() || has_nul(name) || name.find('=') != std::string::npos ||
            has_nul(value)) {
          return invalid_input();
        }
      }
      for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::string_view name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& added : command.env) replaced = replaced || added.first == name;
        if (!replaced) s.env_store_.emplace_back(entry);
      }
      for (const auto& [name, value] : command.env) s.env_store_.push_back(name + "=" + value);
    }
    return s;
  }

  char* const* argv() {
    argv_.clear();
    for (auto& a : argv_store_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
    return argv_.data();
  }
  // Our own environment as it is now when no variable was added.
  char* const* envp() {
    if (env_store_.empty()) return environ;
    envp_.clear();
    for (auto& e : env_store_) envp_.push_back(e.data());
    envp_.push_back(nullptr);
    return envp_.data();
  }

 private:
  std::vector<std::string> argv_store_;
  std::vector<std::string> env_store_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
};

// posix_spawn's attribute and file-action objects, destroyed on every path.
class SpawnSetup {
 public:
  explicit SpawnSetup(bool own_session = false) {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // Signal dispositions we ignore and signals we block must not reach the
    // child: it starts with an empty mask and default dispositions.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM,
                    SIGTSTP, SIGTTIN, SIGTTOU, SIGXFSZ}) {
      sigaddset(&defaults, sig);
    }
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &defaults);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                         (own_session ? POSIX_SPAWN_SETSID : 0));
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

// A file action is recorded first and carried out in the child; a failure to
// record one (no memory, a bad descriptor) stops the start.
Result<void> recorded(int rc) {
  if (rc != 0) return Error::os(rc);
  return {};
}

Result<pid_t> start(const Command& command, bool search_path, SpawnSetup& setup) {
  const std::string& program = command.program.native();
  auto strings = ExecStrings::build(command, program);
  if (!strings) return strings.error();
  Result<void> added;
  if (command.current_folder) {
    // Before the descriptors above standard error are closed below.
    added = recorded(posix_spawn_file_actions_addfchdir_np(
        setup.actions(), command.current_folder->native_handle()));
  } else if (command.current_dir) {
    if (has_nul(command.current_dir->native())) return invalid_input();
    added = recorded(
        posix_spawn_file_actions_addchdir_np(setup.actions(), command.current_dir->c_str()));
  }
  if (!added) return added.error();
  // Belt and braces beside close-on-exec: a descriptor that some library
  // opened without it must not reach the child either.
  added = recorded(posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1));
  if (!added) return added.error();
  pid_t pid = -1;
  int rc = search_path ? posix_spawnp(&pid, program.c_str(), setup.actions(), setup.attr(),
                                      strings->argv(), strings->envp())
                       : posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(),
                                     strings->argv(), strings->envp());
  if (rc != 0) return Error::os(rc);
  return pid;
}

ExitStatus decode_status(int status) {
  if (WIFSIGNALED(status)) return ExitStatus::from_signal(WTERMSIG(status));
  return ExitStatus::from_code(WEXITSTATUS(status));
}

ExitStatus decode_info(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::from_code(info.si_status);
  return ExitStatus::from_signal(info.si_status);
}

Result<ExitStatus> wait_blocking(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return Error::last_os();
  }
  return decode_status(status);
}

}  // namespace

void Child::reap_if_ended() {
  if (pid_ <= 0 || reaped_) return;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return;
  reaped_ = true;
  if (!exit_) exit_ = decode_status(status);
}

Result<Child> spawn_process(const Command& command) {
  SpawnSetup setup(command.own_session);
  for (auto [file, target] : {std::pair{&command.stdout_file, STDOUT_FILENO},
                              std::pair{&command.stderr_file, STDERR_FILENO}}) {
    if (!file->is_open()) continue;
    auto added =
        recorded(posix_spawn_file_actions_adddup2(setup.actions(), file->native_handle(), target));
    if (!added) return added.error();
  }
  auto pid = start(command, /*search_path=*/false, setup);
  if (!pid) return pid.error();
  Child child;
  child.pid_ = *pid;
  child.own_session_ = command.own_session;
  return child;
}

Result<std::optional<ExitStatus>> try_wait_child(Child& child) {
  if (child.exit_) return std::optional<ExitStatus>(*child.exit_);
  if (child.pid_ <= 0) return Error::os(ECHILD);
  // Looked at without reaping it (WNOWAIT) when it leads a session: while
  // it stays a zombie of ours, no other process can be given its id, which
  // names the session that kill_child may still have to sweep.
  siginfo_t info{};
  const int flags = WEXITED | WNOHANG | (child.own_session_ ? WNOWAIT : 0);
  while (::waitid(P_PID, static_cast<id_t>(child.pid_), &info, flags) != 0) {
    if (errno != EINTR) return Error::last_os();
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  child.exit_ = decode_info(info);
  child.reaped_ = !child.own_session_;
  return std::optional<ExitStatus>(*child.exit_);
}

Result<void> kill_child(Child& child) {
  if (child.pid_ <= 0) return Error::os(ESRCH);
  if (child.reaped_) return {};
  if (!child.own_session_) {
    if (::kill(child.pid_, SIGKILL) != 0) return Error::last_os();
    return {};
  }
  auto swept = kill_session(child.pid_);
  // Only now may its id go: the session has been swept.
  child.reap_if_ended();
  return swept;
}

void drop_child(Child child) { (void)child; }

Result<CommandOutput> run_command_output(const Command& command) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return Error::last_os();
  File out_read(out_pipe[0]);
  File out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return Error::last_os();
  File err_read(err_pipe[0]);
  File err_write(err_pipe[1]);

  SpawnSetup setup;
  for (auto added : {recorded(posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO,
                                                               "/dev/null", O_RDONLY, 0)),
                     recorded(posix_spawn_file_actions_adddup2(
                         setup.actions(), out_write.native_handle(), STDOUT_FILENO)),
                     recorded(posix_spawn_file_actions_adddup2(
                         setup.actions(), err_write.native_handle(), STDERR_FILENO))}) {
    if (!added) return added.error();
  }
  auto pid = start(command, /*search_path=*/true, setup);
  // Our copies of the write ends must go, or the reads below never end.
  out_write.close();
  err_write.close();
  if (!pid) return pid.error();

  CommandOutput output;
  std::array<File*, 2> files{&out_read, &err_read};
  std::array<std::string*, 2> sinks{&output.stdout_bytes, &output.stderr_bytes};
  Error read_error;
  bool failed = false;
  while (!failed && (out_read.is_open() || err_read.is_open())) {
    std::array<pollfd, 2> fds{};
    for (int i = 0; i < 2; ++i) {
      fds[i].fd = files[i]->is_open() ? files[i]->native_handle() : -1;
      fds[i].events = POLLIN;
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      read_error = Error::last_os();
      failed = true;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        files[i]->close();
      } else if (errno != EINTR && errno != EAGAIN) {
        read_error = Error::last_os();
        failed = true;
        break;
      }
    }
  }
  // The child is reaped even when reading failed, so it never lingers.
  out_read.close();
  err_read.close();
  auto status = wait_blocking(*pid);
  if (failed) return read_error;
  if (!status) return status.error();
  output.status = *status;
  return output;
}

uint32_t current_process_id() { return static_cast<uint32_t>(::getpid()); }

}  // namespace halvane::platform
