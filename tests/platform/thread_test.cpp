/*
 * Checks that spawn_thread gives each new thread the kernel-visible name expected for its case, by
 * reading the thread's own comm entry from inside its body.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/files.h"

namespace halvane::platform {
namespace {

std::string own_system_name() {
  return test::read_bytes("/proc/self/task/" + std::to_string(::gettid()) + "/comm");
}

TEST(SpawnThread, SystemNameIsTheGivenOneCutOrTheInheritedOne) {
  const std::string inherited = own_system_name();
  // The name inherited from the test thread must not be empty, or the unnamed case could not tell
  // an inherited name from a cleared one.
  ASSERT_NE(inherited, "\n");
  struct Case {
    std::string name;
    std::string system_name;
  } cases[] = {
      {"", inherited},  // no name: nothing is set
      {"watch", "watch\n"},
      {"a-name-longer-than-fifteen", "a-name-longer-t\n"},
  };
  for (const auto& c : cases) {
    std::string seen;
    auto thread = spawn_thread(c.name, 256 * 1024, [&] { seen = own_system_name(); });
    ASSERT_TRUE(thread) << thread.error().text;
    ASSERT_TRUE(thread->join());
    EXPECT_EQ(seen, c.system_name) << c.name;
  }
}

}  // namespace
}  // namespace halvane::platform
