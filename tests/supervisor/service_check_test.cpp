// The engine service check: systemd's tool at an absolute path, asked for the
// engine's unit file, only its exit code counting.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/service_manager.h"
#include "supervisor/discovery.h"

namespace halvane::supervisor {
namespace {

using halvane::test::EngineFixture;

TEST(EngineServiceTest, PresentOnlyWhenTheToolKnowsTheUnitFile) {
  for (int code : {0, 1, 4, 255}) {
    SCOPED_TRACE(code);
    EngineFixture world;
    world.install_systemctl(code);
    EXPECT_EQ(check_engine_service(world.systemctl_path()), code == 0);
    EXPECT_EQ(world.systemctl_record(),
              "list-unit-files\n--quiet\nhalvane-engine.service\nstdin /dev/null\n");
  }
}

TEST(EngineServiceTest, NoToolOrNoAbsolutePathMeansNoService) {
  EngineFixture world;  // PATH holds only the fixture's bin folder
  EXPECT_FALSE(check_engine_service(world.systemctl_path()));
  // A tool that PATH would find is never asked.
  world.install_systemctl(0);
  std::filesystem::create_symlink(world.systemctl_path(), world.root() / "bin" / "systemctl");
  EXPECT_FALSE(check_engine_service("systemctl"));
  EXPECT_FALSE(check_engine_service("sbin/systemctl"));
  EXPECT_EQ(world.systemctl_record(), "");
}

TEST(EngineServiceTest, AProgramNamedScOnPathChangesNothing) {
  EngineFixture world;
  world.install_sc(0);
  EXPECT_FALSE(check_engine_service(world.systemctl_path()));
  EXPECT_FALSE(check_engine_service());  // the system's own systemctl
  EXPECT_EQ(world.sc_arguments(), "");
}

// The real tool's answers that the check relies on, where this machine has it.
TEST(EngineServiceTest, TheSystemsToolAnswersByUnitFile) {
  if (!std::filesystem::exists(std::string(platform::kSystemctlPath)) ||
      !std::filesystem::exists("/usr/lib/systemd/system/dbus.service")) {
    GTEST_SKIP() << "no systemd unit files on this machine";
  }
  EXPECT_TRUE(platform::service_unit_known("dbus.service"));
  EXPECT_FALSE(platform::service_unit_known("halvane-engine-never-installed.service"));
}

}  // namespace
}  // namespace halvane::supervisor
