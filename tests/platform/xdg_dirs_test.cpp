#include "platform/xdg_dirs.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <tuple>

namespace halvane::platform {
namespace {

// One rule for every base folder: the variable when absolute, else the home
// folder ($HOME when absolute, else the password database) with the
// default.
TEST(XdgDirs, DataConfigAndCacheFollowOneRule) {
  const std::filesystem::path passwd_home = ::getpwuid(::getuid())->pw_dir;
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  struct Case {
    const char* variable;  // nullptr: unset
    const char* home;      // nullptr: unset
    const char* under_home;
  };
  const Case cases[] = {
      {"/var/x", "/home/someone", nullptr},
      {"relative/x", "/home/someone", "/home/someone"},
      {"", "/home/someone", "/home/someone"},
      {nullptr, "/home/someone", "/home/someone"},
      {nullptr, "", ""},
      {nullptr, nullptr, ""},
      // A relative HOME would name another folder from each working folder.
      {nullptr, "relative/home", ""},
      {"relative/x", "home", ""},
  };
  for (auto [base, name, fallback] : {std::tuple{XdgBase::Data, "XDG_DATA_HOME", ".local/share"},
                                      std::tuple{XdgBase::Config, "XDG_CONFIG_HOME", ".config"},
                                      std::tuple{XdgBase::Cache, "XDG_CACHE_HOME", ".cache"}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + "=" + (c.variable ? c.variable : "(unset)") +
                   " HOME=" + (c.home ? c.home : "(unset)"));
      c.variable ? ::setenv(name, c.variable, 1) : ::unsetenv(name);
      c.home ? ::setenv("HOME", c.home, 1) : ::unsetenv("HOME");
      std::filesystem::path expected = !c.under_home ? std::filesystem::path(c.variable)
                                       : std::string(c.under_home).empty()
                                           ? passwd_home / fallback
                                           : std::filesystem::path(c.under_home) / fallback;
      auto dir = user_base_dir(base);
      ASSERT_TRUE(dir) << dir.error().text;
      EXPECT_EQ(*dir, expected);
    }
    ::unsetenv(name);
  }
  saved ? ::setenv("HOME", saved_home.c_str(), 1) : ::unsetenv("HOME");
}

}  // namespace
}  // namespace halvane::platform
