// The real program against parts of the system itself, each test in a
// private desktop session and a network namespace of its own, and in a mount
// namespace of its own where it mounts anything:
// systemd's tool standing in for the engine service, and a full disk on the
// first start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "support/desktop_session.h"
#include "support/namespaces.h"

namespace halvane::test {
namespace {

const char* const kDemoBackground = "#f4f6f8";  // the fake engine's page

// The program's tray item once it is up with its window shown.
std::string wait_ready(DesktopSession& s, const Proc& p) {
  std::string item;
  bool ready = eventually([&] {
    auto items = s.tray_items();
    if (items.size() == 1) item = items[0];
    return !item.empty() && !s.windows(p.pid, true).empty();
  });
  EXPECT_TRUE(ready) << read_bytes(p.output);
  return item;
}

bool page_is_the_engines(DesktopSession& s, const Proc& p) {
  auto shown = s.windows(p.pid, true);
  return !shown.empty() && s.pixel(shown.front(), 5, 5) == kDemoBackground;
}

TEST(ProgramSystem, AnEngineUnitKnownToSystemdIsWaitedForAndNeverOwned) {
  DesktopSession s;
  // systemd's own tool, in the program's mount namespace alone, answering
  // that the unit file exists.
  auto fake = s.root() / "systemctl";
  write_bytes(fake, "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + (s.root() / "systemctl-args").string() +
                        "'\nexit 0\n");
  std::filesystem::permissions(fake, std::filesystem::perms::owner_all);
  std::vector<std::string> unshare = {"--mount", "--propagation", "private"};
  std::string then = "exec \"$1\"";
  if (::geteuid() != 0) {
    // A normal user binds as root of a user namespace of its own, and runs
    // the program as itself again in one nested in it.
    unshare.insert(unshare.begin(), {"--user", "--map-root-user"});
    then = "exec unshare --user --map-user=" + std::to_string(::geteuid()) +
           " --map-group=" + std::to_string(::getegid()) + " -- \"$1\"";
  }
  unshare.insert(unshare.end(),
                 {"--", "/bin/sh", "-c", "mount --bind \"$0\" /usr/bin/systemctl && " + then,
                  fake.string(), (s.install() / "halvane").string()});
  Proc program = s.start(unshare, {}, "/usr/bin/unshare");
  std::string item = wait_ready(s, program);
  ASSERT_TRUE(eventually([&] { return !read_bytes(s.root() / "systemctl-args").empty(); }));
  EXPECT_EQ(read_bytes(s.root() / "systemctl-args"),
            "list-unit-files\n--quiet\nhalvane-engine.service\n");
  EXPECT_EQ(s.sc_arguments(), "");

  // The service's engine comes up on a port of the range some time later;
  // meanwhile the program starts none of its own.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(s.engine_records().empty());
  Proc service_engine = s.start({"--site", "/srv/site.yaml", "serve", "--port", "8770"}, {},
                                s.install() / "engine/halvane-engine");
  EXPECT_TRUE(eventually([&] { return page_is_the_engines(s, program); }));
  auto runs = s.engine_records();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][0],
            (std::pair<std::string, std::string>{"pid", std::to_string(service_engine.pid)}));

  // Quit leaves an engine that the program did not start alone.
  s.tray_click(item, "Quit (stops alerts)");
  EXPECT_EQ(s.wait_exit(program), 0) << read_bytes(program.output);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(s.wait_exit(service_engine, 0ms), std::nullopt);
}

TEST(ProgramSystem, AFullDiskOnTheFirstStartLeavesNoSiteYamlBehind) {
  ASSERT_TRUE(own_mount_namespace()) << std::strerror(errno);
  DesktopSession s;
  ASSERT_EQ(::mount("tmpfs", s.data_home().c_str(), "tmpfs", 0, "size=64k,mode=0755"), 0)
      << std::strerror(errno);
  // Gone before the session removes its folders.
  struct Unmount {
    std::filesystem::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{s.data_home()};
  // Filled to the last byte: the data folder can be made, no byte written.
  auto filler = s.data_home() / "filler";
  write_bytes(filler, std::string(64 * 1024, 'x'));
  ASSERT_EQ(std::filesystem::file_size(filler), 64u * 1024);

  Proc first = s.start();
  EXPECT_EQ(s.wait_exit(first), 101);
  EXPECT_NE(read_bytes(first.output).find("No space left on device (os error 28)"),
            std::string::npos)
      << read_bytes(first.output);
  EXPECT_TRUE(std::filesystem::is_directory(s.data_dir()));
  EXPECT_FALSE(std::filesystem::exists(s.data_dir() / "site.yaml"));
  EXPECT_TRUE(s.engine_records().empty());

  // Space freed: the next start writes site.yaml whole and runs the engine.
  std::filesystem::remove(filler);
  Proc second = s.start();
  std::string item = wait_ready(s, second);
  EXPECT_EQ(read_bytes(s.data_dir() / "site.yaml"),
            "# site template\nmodels:\n  detector: " + s.install().string() +
                "/models/detector.onnx\n  tracker: \"" + s.install().string() +
                "/models/tracker.onnx\"\n");
  EXPECT_TRUE(eventually([&] { return page_is_the_engines(s, second); }));
  s.tray_click(item, "Quit (stops alerts)");
  EXPECT_EQ(s.wait_exit(second), 0) << read_bytes(second.output);
}

}  // namespace
}  // namespace halvane::test
