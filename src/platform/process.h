// Child processes: building a command, starting it, and polling, killing or
// letting go of the started process.
//
// Ownership: a Command owns the files handed to it for the child's standard
// streams and closes them when it is destroyed, whether or not a process was
// started from it. A Child owns our claim on one started process; destroying
// it (or drop_child) lets the claim go without waiting for the process or
// stopping it. A child started in a session of its own (command_own_session)
// also stands for everything that it starts and that stays in that session:
// kill_child stops all of it.
//
// Descriptors: every descriptor of this process is close-on-exec, and a start
// also closes everything above standard error in the child, so a started
// program receives exactly standard input, output and error and nothing else.
//
// Threads: any thread may build and start commands; a Child is used by one
// thread at a time (callers that share one guard it with a lock). All calls
// but run_command_output and kill_child return without waiting for the child.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "platform/exit_status.h"
#include "platform/files.h"
#include "platform/folder.h"

namespace halvane::platform {

struct Command {
  // A path containing a '/' is started as it is; a bare name is looked up
  // in PATH only by run_command_output.
  std::filesystem::path program;
  std::vector<std::string> args;
  // Added to our own environment in this order; each replaces an inherited
  // variable of exactly the same name (names are case-sensitive here).
  std::vector<std::pair<std::string, std::string>> env;
  std::optional<std::filesystem::path> current_dir;
  // Reached through its held descriptor, whatever lies at its path by now;
  // takes the place of current_dir. Kept alive until the command goes.
  std::shared_ptr<const Folder> current_folder;
  // Not open: the child inherits ours.
  File stdout_file;
  File stderr_file;
  // The child leads a new session (and process group), which everything it
  // starts inherits; see kill_child.
  bool own_session = false;
};

Command new_command(std::filesystem::path program);
void command_arg(Command& command, std::string arg);
void command_env(Command& command, std::string name, std::string value);
void command_current_dir(Command& command, std::filesystem::path dir);
void command_current_folder(Command& command, std::shared_ptr<const Folder> folder);
// The command takes both files over; the child gets them as its standard
// output and standard error. Standard input stays inherited.
void command_stdio(Command& command, File stdout_file, File stderr_file);
void command_own_session(Command& command);

class Child {
 public:
  Child() = default;  // owns no process
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool owns_process() const { return pid_ > 0; }
  uint32_t id() const { return static_cast<uint32_t>(pid_); }

 private:
  friend Result<Child> spawn_process(const Command& command);
  friend Result<std::optional<ExitStatus>> try_wait_child(Child& child);
  friend Result<void> kill_child(Child& child);
  void release();
  void reap_if_ended();

  int pid_ = -1;
  // Leads its own session: its end is seen without reaping it, since its id
  // must stay the session's until kill_child has swept the session.
  bool own_session_ = false;
  // Once reaped it is never waited for or signalled again: its id may belong
  // to someone else by then.
  bool reaped_ = false;
  // Set once the process has been seen to end.
  std::optional<ExitStatus> exit_;
};

// Starts the command's program directly (no shell, no PATH search) and
// returns as soon as the process exists. A program that cannot be started
// (missing, not executable, a working folder that does not exist) gives the
// system's error, e.g. "No such file or directory (os error 2)".
Result<Child> spawn_process(const Command& command);

// Without waiting: nullopt while the process runs, its exit status once it
// has ended. The first answer that finds it ended reaps it, unless it leads
// its own session (kill_child or drop_child reaps that one); later calls
// give the same status again and never wait a second time.
Result<std::optional<ExitStatus>> try_wait_child(Child& child);

// Sends SIGKILL (this system's stand-in for terminating a process with exit
// code 1). A child in a session of its own is stopped with all of that
// session, running or ended: every process still in it is killed, whatever
// process group it moved to, and only a process that started a session of
// its own is left; this waits for the killed processes to end (at most about
// two seconds, see platform/posix/session_sweep.h) and then reaps the child.
// Where the system refuses pidfds, only the child and the processes still in
// its process group are killed (the child waited for and reaped), and the
// error says what was left.
// Any other child is only signalled, without waiting. A process that has
// already been reaped is not signalled (its id may belong to someone else by
// now) and counts as done.
Result<void> kill_child(Child& child);

// Lets our claim go: the process, and for a child in a session of its own
// that session, is neither waited for nor stopped. (One that has already
// ended is reaped on the way, without waiting, so that it does not linger as
// a zombie; one that ends later stays one until we exit.)
void drop_child(Child child);

struct CommandOutput {
  ExitStatus status;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// Runs the command to its end: a bare program name is found through PATH;
// standard input is the null device; standard output and standard error are
// captured and read until both close; then the process is waited for. Only
// `program`, `args`, `env` and the working folder of the command are used. No time
// limit.
Result<CommandOutput> run_command_output(const Command& command);

uint32_t current_process_id();

}  // namespace halvane::platform
