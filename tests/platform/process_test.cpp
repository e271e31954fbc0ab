// The process layer against real processes: what a started program receives,
// how its end is seen, and what is left behind.
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"
#include "support/child_process.h"
#include "support/desktop_session.h"
#include "support/files.h"
#include "support/pidfd_refusal.h"

namespace halvane::platform {
namespace {

using halvane::test::read_bytes;

Child spawn_sh(const std::string& script) {
  auto command = new_command("/bin/sh");
  command_arg(command, "-c");
  command_arg(command, script);
  auto child = spawn_process(command);
  EXPECT_TRUE(child.ok()) << (child.ok() ? "" : child.error().text);
  return std::move(*child);
}

ExitStatus wait_until_ended(Child& child) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = try_wait_child(child);
    if (!status.ok()) ADD_FAILURE() << status.error().text;
    if (status.ok() && status->has_value()) return **status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "child did not end";
  return {};
}

TEST(ProcessTest, ExitStatusIsSeenOnceAndNeverWaitedForAgain) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"exit 0", ExitStatus::from_code(0)},     {"exit 1", ExitStatus::from_code(1)},
      {"exit 4", ExitStatus::from_code(4)},     {"exit 75", ExitStatus::from_code(75)},
      {"exit 255", ExitStatus::from_code(255)}, {"kill -SEGV $$", ExitStatus::from_signal(SIGSEGV)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Child child = spawn_sh(c.script);
    int pid = static_cast<int>(child.id());
    EXPECT_EQ(wait_until_ended(child), c.expected);
    // Reaped: the id is no longer ours to wait for, yet the answer stays.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    auto again = try_wait_child(child);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, std::optional<ExitStatus>(c.expected));
    // Killing a reaped child signals nobody and counts as done.
    EXPECT_TRUE(kill_child(child).ok());
  }
}

// The shell gives its place to sleep: a kill of the child ends it, and no
// grandchild keeps the test's output open for half a minute.
TEST(ProcessTest, RunningChildAnswersNotYetAndKillEndsItBySignal) {
  Child child = spawn_sh("exec sleep 30");
  auto status = try_wait_child(child);
  ASSERT_TRUE(status.ok());
  EXPECT_FALSE(status->has_value());
  ASSERT_TRUE(kill_child(child).ok());
  EXPECT_EQ(wait_until_ended(child), ExitStatus::from_signal(SIGKILL));
}

TEST(ProcessTest, DroppingAChildNeitherStopsNorWaitsForIt) {
  Child child = spawn_sh("exec sleep 30");
  int pid = static_cast<int>(child.id());
  auto before = std::chrono::steady_clock::now();
  drop_child(std::move(child));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(5));
  EXPECT_TRUE(test::process_running(pid));
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// What /proc tells of a process, ended or not: its state, its parent, its
// process group and its session.
struct ProcStat {
  char state = 0;
  int parent = 0;
  int group = 0;
  int session = 0;
};

std::optional<ProcStat> stat_of(int pid) {
  std::string stat = read_bytes("/proc/" + std::to_string(pid) + "/stat");
  ProcStat s;
  auto close = stat.rfind(')');
  if (close == std::string::npos || std::sscanf(stat.c_str() + close + 1, " %c %d %d %d", &s.state,
                                                &s.parent, &s.group, &s.session) != 4) {
    return std::nullopt;
  }
  return s;
}

bool has_ended(const ProcStat& s) { return s.state == 'Z' || s.state == 'X'; }

// The process group and session of a live process.
struct Grouping {
  int group = 0;
  int session = 0;
  bool operator==(const Grouping&) const = default;
};

std::optional<Grouping> grouping_of(int pid) {
  auto s = stat_of(pid);
  if (!s || has_ended(*s)) return std::nullopt;
  return Grouping{s->group, s->session};
}

// The processes of the session `session` now that are running, or that have
// ended and wait to be reaped.
std::vector<int> in_session(int session, bool ended) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const int pid = std::atoi(e.path().filename().c_str());
    auto s = pid > 0 ? stat_of(pid) : std::nullopt;
    if (s && s->session == session && has_ended(*s) == ended) found.push_back(pid);
  }
  return found;
}

// A shell that leads a session of its own and runs `script`, which names the
// processes it starts on its standard output, one "<name> <pid>" a line.
struct SessionShell {
  test::TempDir dir;
  Child child;

  explicit SessionShell(const std::string& script) {
    auto command = new_command("/bin/sh");
    command_arg(command, "-c");
    command_arg(command, script);
    command_own_session(command);
    File out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    command_stdio(command, std::move(out), File());
    auto started = spawn_process(command);
    EXPECT_TRUE(started.ok()) << (started.ok() ? "" : started.error().text);
    if (started.ok()) child = std::move(*started);
  }

  int leader() const { return static_cast<int>(child.id()); }

  // The pid of each name, once all of them are written.
  std::map<std::string, int> named(size_t count) const {
    std::map<std::string, int> pids;
    EXPECT_TRUE(test::eventually([&] {
      std::istringstream lines(read_bytes(dir.path() / "out"));
      std::string name;
      int pid;
      while (lines >> name >> pid) pids[name] = pid;
      return pids.size() == count;
    })) << read_bytes(dir.path() / "out");
    return pids;
  }
};

// Whatever a process did to its own group, it stays in the session and is
// stopped with it; only one that started a session of its own is left.
TEST(ProcessTest, KillingASessionLeaderStopsEveryProcessThatStayedInItsSession) {
  SessionShell shell(
      "sleep 300 & echo child $!; "
      "sh -c 'sleep 300 & echo grandchild $!; wait' & "
      "perl -e 'setpgrp(0, 0) or die; sleep 300' & echo own_group $!; "
      "perl -MPOSIX -e 'setsid() or die; sleep 300' & echo own_session $!; "
      "wait");
  const int leader = shell.leader();
  auto pids = shell.named(4);
  ASSERT_EQ(pids.size(), 4u);
  const Grouping in_session{leader, leader};
  EXPECT_EQ(grouping_of(leader), in_session);
  EXPECT_EQ(grouping_of(pids["child"]), in_session);
  EXPECT_EQ(grouping_of(pids["grandchild"]), in_session);
  // Both moves have been made before the kill.
  const int grouped = pids["own_group"];
  ASSERT_TRUE(test::eventually([&] { return grouping_of(grouped) == Grouping{grouped, leader}; }));
  const int escaped = pids["own_session"];
  ASSERT_TRUE(test::eventually([&] { return grouping_of(escaped) == Grouping{escaped, escaped}; }));

  ASSERT_TRUE(kill_child(shell.child).ok());
  // Ended by the time the kill returns, the leader reaped with them.
  for (const char* name : {"child", "grandchild", "own_group"}) {
    EXPECT_FALSE(test::process_running(pids[name])) << name;
  }
  EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
  EXPECT_EQ(wait_until_ended(shell.child), ExitStatus::from_signal(SIGKILL));
  EXPECT_TRUE(test::process_running(escaped));
  ::kill(escaped, SIGKILL);
}

// A session leader that ends by itself stays a zombie of ours, so that no
// other process can be given its id, which is still the session's, until
// the session is swept (kill_child) or let go (drop_child).
TEST(ProcessTest, AnEndedSessionLeaderKeepsItsIdUntilItsSessionIsSweptOrLetGo) {
  for (bool sweep : {true, false}) {
    SCOPED_TRACE(sweep ? "swept" : "let go");
    SessionShell shell("sleep 300 & echo worker $!; exit 3");
    const int leader = shell.leader();
    const int worker = shell.named(1)["worker"];
    EXPECT_EQ(wait_until_ended(shell.child), ExitStatus::from_code(3));
    EXPECT_EQ(test::process_state(leader), 'Z');
    EXPECT_TRUE(test::process_running(worker));

    if (sweep) {
      ASSERT_TRUE(kill_child(shell.child).ok());
      EXPECT_FALSE(test::process_running(worker));
      auto again = try_wait_child(shell.child);
      ASSERT_TRUE(again.ok());
      EXPECT_EQ(*again, std::optional<ExitStatus>(ExitStatus::from_code(3)));
    } else {
      drop_child(std::move(shell.child));
      EXPECT_TRUE(test::process_running(worker));
      ::kill(worker, SIGKILL);
    }
    EXPECT_EQ(test::process_state(leader), 0);
  }
}

// Takes over the processes that this test's children leave behind (a
// subreaper, as a desktop's service manager is) and lets those that end pile
// up as zombies, as under a busy reaper, until it is told to reap them.
class HeldZombies {
 public:
  HeldZombies() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~HeldZombies() {
    reaper_ = {};
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    reap(spared_);
  }
  HeldZombies(const HeldZombies&) = delete;
  HeldZombies& operator=(const HeldZombies&) = delete;

  // From `delay` on, every ended child of this process is reaped within a
  // few milliseconds, but `spared`.
  void reap_after(int spared, std::chrono::milliseconds delay) {
    spared_ = spared;
    reaper_ = std::jthread([spared, delay](std::stop_token stop) {
      std::this_thread::sleep_for(delay);
      while (!stop.stop_requested()) {
        reap(spared);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

 private:
  static void reap(int spared) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      const int pid = std::atoi(e.path().filename().c_str());
      auto s = pid > 0 && pid != spared ? stat_of(pid) : std::nullopt;
      if (s && s->parent == ::getpid() && has_ended(*s)) ::waitpid(pid, nullptr, WNOHANG);
    }
  }

  int spared_ = 0;
  std::jthread reaper_;
};

// A process that forks its successor and ends, over and over, may show a
// scan of its session only its zombie, the successor coming after the scan
// has passed; zombies in plenty make each scan long, and ids that wrap
// around put the chain behind a scan. The sweep goes on while a scan finds
// a process of the session that none found before, zombies included, and
// until two scans in a row found none, so the chain cannot slip through.
TEST(ProcessTest, KillingASessionLeaderStopsAChainThatForksAndEnds) {
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    HeldZombies zombies;
    SessionShell shell(
        "c() { [ $1 -gt 0 ] && { c $(($1 - 1)) & }; exit 0; }; c 100000 & exec sleep 300");
    const int leader = shell.leader();
    ASSERT_TRUE(test::eventually([&] { return in_session(leader, true).size() >= 100; }));
    zombies.reap_after(leader, std::chrono::milliseconds(50));

    EXPECT_TRUE(kill_child(shell.child).ok());
    std::string escaped;
    for (int pid : in_session(leader, false)) {
      escaped += read_bytes("/proc/" + std::to_string(pid) + "/stat") + "\n";
    }
    EXPECT_EQ(escaped, "");
    // Whatever escaped is ended here, one at a time until none is left.
    EXPECT_TRUE(test::eventually([&] {
      auto left = in_session(leader, false);
      for (int pid : left) ::kill(pid, SIGKILL);
      return left.empty();
    }));
  }
}

// In a forked child that alone has pidfd_open refused with `refusal`:
// sweeps a session whose leader started a worker in its own process group
// and one that moved to a group of its own, and writes to `report`, one a
// line, the leader's id, the two workers', how the leader ended, and the
// sweep's error code and text. Returns the child's exit code.
int sweep_without_pidfds(int refusal, const File& report) {
  if (!test::refuse_pidfd_open(refusal)) return 2;
  std::ostringstream said;
  {
    SessionShell shell(
        "sleep 300 & echo worker $!; "
        "perl -e 'setpgrp(0, 0) or die; sleep 300' & echo grouped $!; wait");
    const int leader = shell.leader();
    auto pids = shell.named(2);
    const int grouped = pids["grouped"];
    if (!test::eventually([&] { return grouping_of(grouped) == Grouping{grouped, leader}; })) {
      return 4;
    }
    said << leader << "\n" << pids["worker"] << "\n" << grouped << "\n";
    auto swept = kill_child(shell.child);
    auto ended = try_wait_child(shell.child);
    said << (ended.ok() && ended->has_value() ? format_exit_status(**ended) : "running") << "\n"
         << (swept.ok() ? 0 : swept.error().code) << "\n"
         << (swept.ok() ? "" : swept.error().text) << "\n";
  }
  return write_all(report, said.str()).ok() ? 0 : 3;
}

// Where the system refuses pidfds (a kernel before 5.3, a seccomp policy),
// the leader, our own unreaped child whose id nobody else can have, is still
// killed with its process group, which carries that id, and its end waited
// for. The processes that moved to other groups cannot be signalled safely
// without a pidfd and are left; the error says so.
TEST(ProcessTest, KillingASessionLeaderWithoutPidfdsStillEndsItsGroup) {
  for (int refusal : {ENOSYS, EPERM}) {
    SCOPED_TRACE(Error::os(refusal).text);
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    File read_end(ends[0]);
    File write_end(ends[1]);
    // Forked while this process runs one thread (each case runs in a process
    // of its own), so the child may go on as it pleases.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(sweep_without_pidfds(refusal, write_end));
    write_end.close();
    auto said = read_all(read_end);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(said.ok());
    std::istringstream lines(*said);
    std::string leader, worker, grouped, ended, code, text;
    for (std::string* line : {&leader, &worker, &grouped, &ended, &code, &text}) {
      std::getline(lines, *line);
    }
    EXPECT_EQ(ended, format_exit_status(ExitStatus::from_signal(SIGKILL)));
    EXPECT_EQ(code, std::to_string(refusal));
    EXPECT_NE(text.find("only the session's leader and the processes in its process group were "
                        "killed"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(Error::os(refusal).text), std::string::npos) << text;
    const int leader_pid = std::atoi(leader.c_str());
    ASSERT_GT(leader_pid, 0) << *said;
    EXPECT_FALSE(test::process_running(leader_pid));
    const int worker_pid = std::atoi(worker.c_str());
    ASSERT_GT(worker_pid, 0) << *said;
    EXPECT_TRUE(test::eventually([&] { return !test::process_running(worker_pid); }));
    const int grouped_pid = std::atoi(grouped.c_str());
    ASSERT_GT(grouped_pid, 0) << *said;
    EXPECT_TRUE(test::process_running(grouped_pid));
    for (int pid : in_session(leader_pid, false)) ::kill(pid, SIGKILL);
  }
}

TEST(ProcessTest, StartFailuresGiveTheSystemsErrorText) {
  auto missing = spawn_process(new_command("/nonexistent/halvane-engine"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2)");

  auto in_missing_dir = new_command("/bin/true");
  command_current_dir(in_missing_dir, "/nonexistent-folder");
  auto no_dir = spawn_process(in_missing_dir);
  ASSERT_FALSE(no_dir.ok());
  EXPECT_EQ(no_dir.error().code, ENOENT);

  // Not executable (no execute bit, so even root may not run it).
  char templ[] = "/tmp/halvane-noexec-XXXXXX";
  UniqueFd fd(::mkstemp(templ));
  ASSERT_TRUE(fd);
  ::fchmod(fd.get(), 0644);
  fd.reset();
  auto not_exec = spawn_process(new_command(templ));
  ::unlink(templ);
  ASSERT_FALSE(not_exec.ok());
  EXPECT_EQ(not_exec.error().code, EACCES);
}

TEST(ProcessTest, ChildGetsArgumentsEnvironmentFolderAndStreamsExactly) {
  char templ[] = "/tmp/halvane-process-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(templ);
  ::setenv("HALVANE_PROCESS_TEST_KEEP", "inherited", 1);
  ::setenv("HALVANE_PROCESS_TEST_REPLACE", "old", 1);
  // A descriptor opened without close-on-exec, as a careless library might.
  UniqueFd stray(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(stray);

  File out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  File err(::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  auto command = new_command("/bin/sh");
  command_arg(command, "-c");
  command_arg(command,
              "printf '%s|' \"$0\" \"$1\" \"$2\"; echo; pwd; "
              "env | grep ^HALVANE_PROCESS_TEST | sort; ls /proc/self/fd; echo to-stderr >&2");
  command_arg(command, "two words");
  command_arg(command, "");
  command_arg(command, "quote\"back\\slash");
  command_env(command, "HALVANE_PROCESS_TEST_REPLACE", "new");
  command_env(command, "HALVANE_PROCESS_TEST_ADDED", "1");
  command_current_dir(command, dir);
  command_stdio(command, std::move(out), std::move(err));
  auto child = spawn_process(command);
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(wait_until_ended(*child), ExitStatus::from_code(0));
  stray.reset();

  // ls lists 0, 1, 2 and its own directory descriptor (3) only.
  EXPECT_EQ(read_bytes(dir / "out"),
            "two words||quote\"back\\slash|\n" + dir.string() +
                "\nHALVANE_PROCESS_TEST_ADDED=1\nHALVANE_PROCESS_TEST_KEEP=inherited\n"
                "HALVANE_PROCESS_TEST_REPLACE=new\n0\n1\n2\n3\n");
  EXPECT_EQ(read_bytes(dir / "err"), "to-stderr\n");
  std::filesystem::remove_all(dir);
  ::unsetenv("HALVANE_PROCESS_TEST_KEEP");
  ::unsetenv("HALVANE_PROCESS_TEST_REPLACE");
}

// The working folder given as a folder held open is that folder, even once
// another one lies at its path.
TEST(ProcessTest, WorkingFolderHeldOpenIsTheOneStartedIn) {
  test::TempDir dir;
  const auto path = dir.path() / "data";
  auto folder = Folder::open_private(path);
  ASSERT_TRUE(folder) << folder.error().text;
  auto held = std::make_shared<const Folder>(std::move(*folder));
  std::filesystem::rename(path, dir.path() / "moved");
  std::filesystem::create_directory(path);

  auto command = new_command("/bin/sh");
  command_arg(command, "-c");
  command_arg(command, "pwd -P; echo here > f");
  command_current_folder(command, held);
  File out(::open((dir.path() / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  command_stdio(command, std::move(out), File());
  auto child = spawn_process(command);
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(wait_until_ended(*child), ExitStatus::from_code(0));
  EXPECT_EQ(read_bytes(dir.path() / "out"), (dir.path() / "moved").string() + "\n");
  EXPECT_EQ(read_bytes(dir.path() / "moved" / "f"), "here\n");
  EXPECT_FALSE(std::filesystem::exists(path / "f"));
}

TEST(ProcessTest, RunCommandOutputFindsToolThroughPathAndDrainsBothStreams) {
  // Far more than a pipe holds on either stream: reading only one of them
  // would deadlock.
  auto command = new_command("sh");
  command_arg(command, "-c");
  command_arg(command,
              "head -c 300000 /dev/zero | tr '\\0' o; head -c 200000 /dev/zero | tr '\\0' e >&2; "
              "cat; exit 3");
  auto output = run_command_output(command);
  ASSERT_TRUE(output.ok()) << output.error().text;
  EXPECT_EQ(output->status, ExitStatus::from_code(3));
  EXPECT_EQ(output->stdout_bytes, std::string(300000, 'o'));  // stdin is empty: cat adds nothing
  EXPECT_EQ(output->stderr_bytes, std::string(200000, 'e'));

  // Searched only where everyone may look: a folder on PATH that the user
  // may not enter turns the answer into EACCES.
  const char* path = std::getenv("PATH");
  const std::string saved = path ? path : "";
  ::setenv("PATH", "/usr/bin:/bin", 1);
  auto missing = run_command_output(new_command("halvane-no-such-tool"));
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(ProcessTest, StartsLeaveNoDescriptorBehind) {
  int before = test::open_descriptor_count();
  for (int i = 0; i < 5; ++i) {
    Child child = spawn_sh("exit 0");
    wait_until_ended(child);
    auto output = run_command_output(new_command("true"));
    ASSERT_TRUE(output.ok());
    EXPECT_FALSE(spawn_process(new_command("/nonexistent")).ok());
  }
  EXPECT_EQ(test::open_descriptor_count(), before);
}

TEST(ProcessTest, CurrentProcessIdIsOurs) {
  EXPECT_EQ(current_process_id(), static_cast<uint32_t>(::getpid()));
}

}  // namespace
}  // namespace halvane::platform
