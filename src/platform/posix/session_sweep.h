// Killing a whole session that a child of ours leads: every process in it,
// the leader, its children and theirs, whatever process group each has moved
// to. A process that started a session of its own (setsid) has left it and is
// not touched.
//
// Why a signal reaches no process outside the session, not even one given a
// reused process id: Linux hands out no id that a process still carries as
// its session or process group, nor the id of a process that has not been
// reaped. While the leader is our unreaped child (checked before every
// scan), the session's id therefore names this session alone, and the
// leader's own id names the leader and the process group that it leads
// (which a session leader cannot leave). That group is killed at once by
// its id, a kill that also reaches a child being forked. Each other process
// found in the session is pinned with a pidfd, its session is read again,
// and the signal goes through that pidfd: it reaches the process that was
// checked or, should that one have ended meanwhile, nobody. Where the
// system refuses pidfds (a kernel before 5.3, a seccomp policy), only the
// leader's group can be signalled safely: the processes that moved to other
// groups are left.
//
// Any thread. Blocks until two scans of the session in a row find no
// process that none found before, and the killed ones have ended (SIGKILL
// is never caught; a process stuck in the kernel may take longer); at most
// about two seconds in all.
#pragma once

#include <sys/types.h>

#include "base/result.h"

namespace halvane::platform {

// `leader` must be a child of this process that leads its own session and
// has not been reaped; the caller reaps it only after this returns. Kills in
// rounds until two scans in a row find no process in the session, running
// or ended, that an earlier one did not find (the leader aside). An error
// when the leader is no unreaped child of ours (nothing is signalled then);
// when /proc does not show this process's own processes, or pidfds are
// refused (only the leader's group is killed then, and the leader's end
// waited for; the error names the system's reason); when a process refused
// the signal; or when the session still had new or running processes at the
// time limit.
Result<void> kill_session(pid_t leader);

}  // namespace halvane::platform
