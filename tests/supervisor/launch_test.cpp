// Starting the engine: the port file, the log, and exactly what the engine
// program receives.
#include "supervisor/launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine_fixture.h"
#include "platform/unique_fd.h"

namespace halvane::supervisor {
namespace {

using halvane::test::EngineFixture;
using halvane::test::EngineRun;
using halvane::test::read_bytes;
using halvane::test::write_bytes;

// Polls try_wait_child every 2 ms for up to 10 s; an ok result holding a value means the child has
// ended. On time-out it records a failure and returns a default ExitStatus, so the caller's checks
// still run.
platform::ExitStatus wait_until_ended(platform::Child& child) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = platform::try_wait_child(child);
    if (status.ok() && status->has_value()) return **status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "engine did not end";
  return {};
}

TEST(SpawnEngineTest, EngineReceivesItsCommandLineEnvironmentFolderAndStreams) {
  EngineFixture world;
  world.set_runs("serve=none exit=0");
  ::setenv("FAKE_ENGINE_LOG_LINES", "6", 1);
  // Inherited values of our variables are replaced.
  ::setenv("HALVANE_DESKTOP", "0", 1);
  ::setenv("HALVANE_PARENT_PID", "1", 1);
  // A descriptor opened without close-on-exec must not reach the engine.
  platform::UniqueFd stray(::open("/dev/null", O_RDONLY));
  // A stale port file with an extra line; the spawn must replace it with the bare port, with no
  // LF.
  write_bytes(world.port_path(), "12345\nsomething else\n");
  // Earlier log content must not survive the new run.
  write_bytes(world.log_path(), "an earlier engine's output\n");

  auto child = spawn_engine(world.resource_dir(), world.data_folder(), world.site_path(), 8765);
  ASSERT_TRUE(child.ok()) << child.error().text;
  // The stray descriptor stays open until after spawn_engine returns, so it existed when the
  // engine started.
  stray.reset();
  // Once spawn_engine returns, this process must hold no descriptor on engine.log.
  EXPECT_FALSE(halvane::test::holds_descriptor_of(world.log_path()));
  EXPECT_EQ(read_bytes(world.port_path()), "8765");

  // The first run recorded by the fake engine.
  EngineRun run = world.wait_for_run(1);
  EXPECT_EQ(run.pid, static_cast<int>(child->id()));
  EXPECT_EQ(run.program, std::filesystem::canonical(FAKE_ENGINE_PATH).string());
  EXPECT_EQ(run.args, (std::vector<std::string>{"--site", world.site_path().string(), "serve",
                                                "--port", "8765"}));
  EXPECT_EQ(run.cwd, world.data_dir().string());
  // HALVANE_DESKTOP and HALVANE_PARENT_PID were set to 0 and 1 above; the engine must see 1 and
  // this test process's pid instead.
  EXPECT_EQ(run.env, (std::vector<std::string>{
                         "HALVANE_UI_DIR=" + (world.resource_dir() / "ui").string(),
                         "HALVANE_DESKTOP=1",
                         "HALVANE_MODELS_DIR=" + (world.resource_dir() / "models").string(),
                         "HALVANE_PARENT_PID=" + std::to_string(::getpid()),
                     }));
  // The engine inherits stdin as-is: the same target as ours, or closed when ours cannot be read.
  std::error_code ec;
  auto our_stdin = std::filesystem::read_symlink("/proc/self/fd/0", ec);
  EXPECT_EQ(run.stdin_target, ec ? std::string("closed") : our_stdin.string());
  EXPECT_EQ(run.stdout_target, world.log_path().string());
  EXPECT_EQ(run.stderr_target, world.log_path().string());
  // Only the three standard streams may reach the engine; the stray descriptor must not.
  EXPECT_TRUE(run.other_fds.empty()) << run.other_fds.front();

  // Ending with code 0 shows the fake engine ran its whole script.
  EXPECT_EQ(wait_until_ended(*child), platform::ExitStatus::from_code(0));
  // Written to the two streams in turn through one shared position: all of
  // it, in order, nothing overwritten, nothing of the earlier run.
  EXPECT_EQ(read_bytes(world.log_path()),
            "engine run 1: starting on port 8765\n"
            "engine run 1: warming up\n"
            "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\n"
            "engine run 1: exiting with 0\n");
  ::unsetenv("HALVANE_DESKTOP");
  ::unsetenv("HALVANE_PARENT_PID");
  ::unsetenv("FAKE_ENGINE_LOG_LINES");
}

// Even when the program is missing, the port file is written and the log is truncated to empty.
// Comparing descriptor counts shows nothing stays open.
TEST(SpawnEngineTest, MissingEngineProgramLeavesPortAndEmptyLogAndNoDescriptor) {
  EngineFixture world;
  world.remove_engine_program();
  write_bytes(world.log_path(), "old output\n");
  int before = halvane::test::open_descriptor_count();
  auto child = spawn_engine(world.resource_dir(), world.data_folder(), world.site_path(), 8772);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
  EXPECT_EQ(read_bytes(world.port_path()), "8772");
  EXPECT_TRUE(std::filesystem::exists(world.log_path()));
  EXPECT_EQ(read_bytes(world.log_path()), "");
  EXPECT_EQ(halvane::test::open_descriptor_count(), before);
}

TEST(SpawnEngineTest, LogThatCannotBeCreatedIsTheError) {
  EngineFixture world;
  // Root may write anywhere, so a folder in the log's place stands for an
  // unwritable data folder; the port file is written all the same.
  std::filesystem::create_directory(world.log_path());
  auto child = spawn_engine(world.resource_dir(), world.data_folder(), world.site_path(), 8765);
  ASSERT_FALSE(child.ok());
  // The error comes from opening the log; the fake engine never ran.
  EXPECT_EQ(child.error().text, "engine.log is not a regular file");
  EXPECT_EQ(read_bytes(world.port_path()), "8765");
  EXPECT_TRUE(world.runs().empty());
}

// The folder is opened, then its directory removed, so creating the log fails with the error for a
// missing file.
TEST(SpawnEngineTest, MissingDataFolderFailsAtTheLogAndWritesNoPortFile) {
  EngineFixture world;
  // Removed after it was opened: nothing brings it back.
  auto gone = world.root() / "no such folder";
  auto folder = platform::Folder::open_private(gone);
  ASSERT_TRUE(folder) << folder.error().text;
  std::filesystem::remove(gone);
  auto child = spawn_engine(world.resource_dir(),
                            std::make_shared<const platform::Folder>(std::move(*folder)),
                            gone / "site.yaml", 8765);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().text, "No such file or directory (os error 2)");
  // The failed spawn must not recreate the folder.
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(world.runs().empty());
}

// With a directory in the port file's place, the port cannot be written; the engine still starts
// and gets the port as its last argument.
TEST(SpawnEngineTest, UnwritablePortFileIsIgnored) {
  EngineFixture world;
  world.set_runs("serve=none exit=0");
  std::filesystem::create_directory(world.port_path());
  auto child = spawn_engine(world.resource_dir(), world.data_folder(), world.site_path(), 8765);
  ASSERT_TRUE(child.ok()) << child.error().text;
  EXPECT_EQ(world.wait_for_run(1).args.back(), "8765");
  // Waits for the engine to end before the test finishes.
  wait_until_ended(*child);
}

}  // namespace
}  // namespace halvane::supervisor
