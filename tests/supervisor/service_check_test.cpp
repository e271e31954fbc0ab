// The engine service check: `sc query HalvaneEngine` through PATH, only its
// exit code counting.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "supervisor/discovery.h"

namespace halvane::supervisor {
namespace {

using halvane::testing::EngineFixture;

TEST(EngineServiceTest, PresentOnlyWhenTheToolRunsAndEndsWithZero) {
  for (int code : {0, 1, 36, 255}) {
    SCOPED_TRACE(code);
    EngineFixture world;
    world.install_sc(code);
    EXPECT_EQ(check_engine_service(), code == 0);
    EXPECT_EQ(world.sc_arguments(), "query\nHalvaneEngine\n");
  }
}

TEST(EngineServiceTest, ToolThatCannotBeFoundMeansNoService) {
  EngineFixture world;  // PATH holds no sc
  EXPECT_FALSE(check_engine_service());
}

}  // namespace
}  // namespace halvane::supervisor
