#include "supervisor/slash_path.h"

#include <gtest/gtest.h>

#include "support/text_cases.h"

namespace halvane::supervisor {
namespace {

TEST(SlashPath, LinuxPathBytesGoOnUnchanged) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"/opt/halvane/models", "/opt/halvane/models"},
      // A backslash is part of a Linux file name.
      {"/home/u/inst\\dir/models", "/home/u/inst\\dir/models"},
      {"/srv/a\\\\b\\", "/srv/a\\\\b\\"},
      {"/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80", "/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80"},
      // A name that is not UTF-8 (Latin-1 here) keeps its bytes: it is
      // the name of the file that the engine is to open.
      {"/a\xFF\\b", "/a\xFF\\b"},
      {"/home/d\xE9t/site.yaml", "/home/d\xE9t/site.yaml"},
  };
  for (const auto& c : cases) EXPECT_EQ(slash_path(c.in), c.out) << c.in;
}

TEST(SlashPath, WindowsRuleTurnsEveryBackslashAndNothingElse) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"D:\\Apps\\Viewer\\models", "D:/Apps/Viewer/models"},
      {"C:\\mixed/seps\\x", "C:/mixed/seps/x"},
      {"\\\\server\\share\\a", "//server/share/a"},
      {"\\\\?\\C:\\a\\..\\.\\b", "//?/C:/a/.././b"},
      {"c:\\trailing\\", "c:/trailing/"},
      {"a\\\\\\b", "a///b"},
      {"C:\\d\xC3\xA9j\xC3\xA0\\\xF0\x9F\x98\x80", "C:/d\xC3\xA9j\xC3\xA0/\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows_slash_text(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace halvane::supervisor
