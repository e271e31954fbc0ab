// Mount namespaces for tests that touch folders of the whole system.
//
// Only a process of one thread may move: call these before anything starts a
// thread (each test case runs in a process of its own under CTest). Root
// moves as it is; a normal user first enters a user namespace of its own in
// which it keeps its user and group ids, so that what it starts sees them,
// and in which only those ids exist.
#pragma once

#include <string>

namespace halvane::test {

// Moves this process into a mount namespace of its own whose mounts are
// private, so what the test mounts stays with it and its children.
bool own_mount_namespace();

// In a mount namespace of its own, covers /run/user and this user's home
// folder of the password database with empty folders (tmpfs) of the same
// mode, and of the same owner where that owner exists in the namespace (else
// of this user's), so that a program that falls back on them meets nothing of
// the machine's and no other test's; the project's own source and build
// folders stay where they are. Returns what went wrong, empty on success.
std::string cover_login_folders();

}  // namespace halvane::test
