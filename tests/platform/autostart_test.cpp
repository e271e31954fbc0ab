// The XDG autostart entry behind start-at-login.
#include "platform/autostart.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/files.h"

namespace halvane::platform {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

TEST(DesktopExec, QuotesEveryWordAndEscapesAsTheFormatRequires) {
  struct Case {
    std::string exe;
    std::vector<std::string> args;
    std::string exec;
  };
  const Case cases[] = {
      {"/opt/halvane/halvane", {}, R"("/opt/halvane/halvane")"},
      {"/opt/My Apps/halvane", {}, R"("/opt/My Apps/halvane")"},
      // Inside quotes " ` $ \ take a backslash; the string level then
      // doubles every backslash.
      {"/opt/a\"b`c$d\\e/halvane", {}, R"("/opt/a\\"b\\`c\\$d\\\\e/halvane")"},
      // '%' would start a field code.
      {"/opt/100%/halvane", {"--x", ""}, R"("/opt/100%%/halvane" "--x" "")"},
      {"/opt/line\nbreak/halvane", {}, R"("/opt/line\nbreak/halvane")"},
  };
  for (const auto& c : cases) {
    auto exec = desktop_exec_value(c.exe, c.args);
    ASSERT_TRUE(exec) << c.exe;
    EXPECT_EQ(*exec, c.exec);
  }
  EXPECT_FALSE(desktop_exec_value("/opt/bad\xff/halvane", {}));
}

class AutostartEntryTest : public ::testing::Test {
 protected:
  AutostartEntry entry() const {
    return {"Halvane", "/opt/halvane dir/halvane", {}, scratch / "config/autostart"};
  }
  std::filesystem::path file() const { return scratch / "config/autostart/Halvane.desktop"; }
  TempDir scratch;
};

TEST_F(AutostartEntryTest, SwitchOnQueryAndOff) {
  ASSERT_EQ(query_autostart(entry()).value(), false);
  ASSERT_TRUE(enable_autostart(entry()));  // the folder does not exist yet
  EXPECT_TRUE(query_autostart(entry()).value());
  std::string text = read_bytes(file());
  EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("\nName=Halvane\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=\"/opt/halvane dir/halvane\"\n"), std::string::npos);
  // Switching on again rewrites the same entry and is no error.
  ASSERT_TRUE(enable_autostart(entry()));
  EXPECT_EQ(read_bytes(file()), text);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file().parent_path()), {}), 1);

  ASSERT_TRUE(disable_autostart(entry()));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_FALSE(query_autostart(entry()).value());
  EXPECT_TRUE(disable_autostart(entry()));  // nothing to remove is fine
}

TEST_F(AutostartEntryTest, UsersHiddenEntryCountsAsOffUntilSwitchedOnAgain) {
  write_bytes(file(),
              "[Desktop Entry]\nType=Application\nExec=/opt/halvane/halvane\nHidden = true\n");
  EXPECT_FALSE(query_autostart(entry()).value());
  ASSERT_TRUE(enable_autostart(entry()));
  EXPECT_TRUE(query_autostart(entry()).value());
  EXPECT_EQ(read_bytes(file()).find("Hidden"), std::string::npos);

  // Hidden in another group, or false, does not switch the entry off.
  write_bytes(file(), "[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n");
  EXPECT_TRUE(query_autostart(entry()).value());
}

TEST_F(AutostartEntryTest, FailuresCarryTheSystemsText) {
  // A file where the autostart folder should be.
  write_bytes(scratch / "config/autostart", "not a folder");
  auto on = enable_autostart(entry());
  ASSERT_FALSE(on);
  EXPECT_NE(on.error().text.find("(os error"), std::string::npos) << on.error().text;

  AutostartEntry bad = entry();
  bad.name = "../evil";
  EXPECT_FALSE(enable_autostart(bad));
}

TEST(AutostartFolder, FollowsXdgConfigHomeThenHome) {
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(user_autostart_folder().value(), "/cfg/autostart");
  ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // ignored, as XDG says
  EXPECT_EQ(user_autostart_folder().value(), "/home/someone/.config/autostart");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(user_autostart_folder().value(), "/home/someone/.config/autostart");
}

}  // namespace
}  // namespace halvane::platform
