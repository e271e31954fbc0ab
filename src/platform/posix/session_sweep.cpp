#include "platform/posix/session_sweep.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

namespace halvane::platform {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kSweepLimit = std::chrono::seconds(2);

// A pidfd: names one process for as long as it is held, never a later
// holder of the same id. Through the system calls themselves: this C
// library's declarations of their wrappers are not usable from C++.
class PidFd {
 public:
  // Fails with ESRCH once the process has been reaped.
  static Result<PidFd> open(pid_t pid) {
    PidFd p;
    p.fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!p.fd_) return Error::last_os();
    return p;
  }

  // The whole process has ended (a zombie or gone): nothing left to stop.
  bool ended() const {
    pollfd p{fd_.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }

  Result<void> kill() const {
    if (::syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0) != 0) {
      return Error::last_os();
    }
    return {};
  }

  int native_handle() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

std::optional<pid_t> number(std::string_view text) {
  pid_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n <= 0) return std::nullopt;
  return n;
}

// What the sweep reads of a process in /proc/<pid>/stat: its session (the
// fourth field after the command name, which ends at the last ')'; the name
// itself may hold any character) and its start time (the twentieth), which
// with its id names one process even where ids are soon given again.
// Nothing once the process is gone.
struct ProcessStat {
  pid_t session = 0;
  unsigned long long start = 0;
};

std::optional<ProcessStat> stat_of(pid_t pid) {
  UniqueFd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // The name is at most 64 bytes: the fields up to the start time fit.
  char buf[512];
  ssize_t n;
  do {
    n = ::read(fd.get(), buf, sizeof buf - 1);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;
  buf[n] = '\0';
  std::string_view stat(buf, static_cast<size_t>(n));
  auto close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // The fields after the name, from the state (0) on: the session is the
  // fourth, the start time the twentieth.
  std::optional<pid_t> session;
  std::optional<unsigned long long> start;
  std::string_view rest = stat.substr(close + 1);
  for (int field = -1; !rest.empty() && field < 19;) {
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    const std::string_view word = rest.substr(0, rest.find(' '));
    rest.remove_prefix(word.size());
    if (word.empty()) break;
    ++field;
    if (field == 3) session = number(word);
    if (field == 19) {
      unsigned long long value = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
      if (ec == std::errc() && end == word.data() + word.size()) start = value;
    }
  }
  if (!session || !start) return std::nullopt;
  return ProcessStat{*session, *start};
}

std::optional<pid_t> session_of(pid_t pid) {
  auto stat = stat_of(pid);
  if (!stat) return std::nullopt;
  return stat->session;
}

// Our /proc shows the processes by the ids that we use: a /proc of another
// PID namespace would name different processes by the same numbers.
Result<void> check_proc_is_ours() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self", ec);
  if (ec) return Error::os(ec.value());
  if (number(self.native()) != ::getpid()) {
    return Error::message("/proc does not show this program's own processes");
  }
  return {};
}

// The leader is still our child and not reaped (running or a zombie), so its
// id is still the session's alone.
Result<void> check_leader_unreaped(pid_t leader) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return Error::last_os();
  }
  return {};
}

// A process of the session: its id, and its start time to tell it from a
// later process given the same id.
struct Member {
  pid_t pid;
  unsigned long long start;
  auto operator<=>(const Member&) const = default;
};

Result<std::vector<Member>> members_of(pid_t session) {
  std::vector<Member> found;
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    auto pid = number(it->path().filename().native());
    if (!pid) continue;
    if (auto stat = stat_of(*pid); stat && stat->session == session) {
      found.push_back(Member{*pid, stat->start});
    }
  }
  if (ec) return Error::os(ec.value());
  return found;
}

// Waits until every one of `killed` has ended, or the deadline.
bool all_ended(std::vector<PidFd>& killed, Clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (const auto& p : killed) fds.push_back(pollfd{p.native_handle(), POLLIN, 0});
  size_t open = fds.size();
  while (open > 0) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    int n = ::poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (n < 0 && errno != EINTR) return false;
    for (auto& f : fds) {
      if (f.fd >= 0 && f.revents != 0) {
        f.fd = -1;  // poll skips it from now on
        --open;
      }
    }
  }
  return true;
}

Error not_ended() {
  return Error::message("processes of the session were still running " +
                        std::to_string(kSweepLimit.count()) + " seconds after its kill began");
}

// The leader leads its process group for good (a session leader cannot
// leave it), and the group's id is the leader's, which nobody else can have
// while the leader is our unreaped child: a signal to that group reaches
// this session's processes alone, and reaches all of them that are in the
// group at once, a child that one of them is forking included.
Result<void> kill_leaders_group(pid_t leader) {
  if (::kill(-leader, SIGKILL) != 0) return Error::last_os();
  return {};
}

// Without a pidfd only the leader's group can be signalled safely. The
// leader's end is polled for without reaping it, since the caller reaps it.
Result<void> kill_leaders_group_alone(pid_t leader, Clock::time_point deadline) {
  if (auto killed = kill_leaders_group(leader); !killed) return killed.error();
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    if (info.si_pid == leader) return {};
    if (Clock::now() >= deadline) {
      return Error::message("the leader of the session did not end within " +
                            std::to_string(kSweepLimit.count()) + " seconds of its kill");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Result<void> kill_session(pid_t leader) {
  if (auto unreaped = check_leader_unreaped(leader); !unreaped) return unreaped.error();
  const auto deadline = Clock::now() + kSweepLimit;
  if (auto ours = check_proc_is_ours(); !ours) {
    // The rest of the session cannot be found, but the leader's group is
    // still its own.
    (void)kill_leaders_group_alone(leader, deadline);
    return ours.error();
  }
  // Our unreaped leader can always be pinned where pidfds work at all: a
  // refusal here is the system's (a kernel before 5.3, a seccomp policy),
  // and every other process of the session would be refused too.
  if (auto pinned = PidFd::open(leader); !pinned) {
    auto stopped = kill_leaders_group_alone(leader, deadline);
    std::string text =
        stopped ? "only the session's leader and the processes in its process group were "
                  "killed, not those that moved to other groups"
                : "neither the session's leader (" + stopped.error().text +
                      ") nor the processes it started could be stopped";
    text += ": they cannot be signalled safely without a pidfd, and pidfd_open failed: " +
            pinned.error().text;
    return Error{pinned.error().code, std::move(text)};
  }
  std::optional<Error> failed;
  // Each round kills the leader's group at once, then every live process of
  // the session that its scan finds, and waits for them to end. A killed
  // process forks no more, but one that forks its successor and ends by
  // itself may show a scan only its zombie, the successor's id having come
  // before the point the scan had reached. The successor came before that
  // end, though, so the next scan, which begins after it, finds it: the
  // sweep goes on while a scan finds a process of the session that no scan
  // found before, ended ones included (the leader stays our zombie until the
  // caller reaps it and does not count). Zombies already seen do not hold it
  // up however slowly their reaper works. A chain of such processes whose
  // ids wrap around during a scan runs behind it unseen, and leaves nothing
  // new ahead of it: the sweep ends only after two quiet rounds in a row,
  // and ids cannot wrap twice within those. The deadline ends a sweep that
  // keeps finding new processes. A process is known by its id and start
  // time: a busy system soon gives ids again. A chain that forks faster than
  // a busy system scans, its zombies reaped at once, can outrun every scan;
  // in the leader's group the group's kill stops it, and most of what an
  // engine starts stays there.
  std::set<Member> seen;
  int quiet = 0;
  for (;;) {
    if (Clock::now() >= deadline) return failed ? *failed : not_ended();
    if (auto unreaped = check_leader_unreaped(leader); !unreaped) return unreaped.error();
    (void)kill_leaders_group(leader);
    auto members = members_of(leader);
    if (!members) return members.error();
    bool fresh = false;
    std::vector<PidFd> killed;
    for (const Member& member : *members) {
      const pid_t pid = member.pid;
      if (pid != leader) fresh = seen.insert(member).second || fresh;
      auto pinned = PidFd::open(pid);
      if (!pinned) {
        if (pinned.error().code != ESRCH) failed = pinned.error();
        continue;  // ESRCH: reaped meanwhile
      }
      if (pinned->ended()) continue;
      // Read again now that the process is pinned: had the id passed to
      // another process in between, the pidfd's own would have ended, and
      // its signal would reach nobody.
      if (session_of(pid) != leader) continue;
      if (auto sent = pinned->kill(); !sent) {
        // ESRCH: it ended just now. Anything else (one that became another
        // user's) is not waited for.
        if (sent.error().code != ESRCH) failed = sent.error();
        continue;
      }
      killed.push_back(std::move(*pinned));
    }
    if (!killed.empty() && !all_ended(killed, deadline)) return not_ended();
    quiet = killed.empty() && !fresh ? quiet + 1 : 0;
    if (quiet == 2) break;
  }
  if (failed) return *failed;
  return {};
}

}  // namespace halvane::platform
