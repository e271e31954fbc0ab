// Where the window's web view keeps what pages store: an engine page's local
// storage outlives the run, kept in the program's data folder, and the web
// view's cache goes into the cache folder named by the application; nothing
// else is made in the user's folders. The real program's assembly (the page
// host, staged as the installation's program) with the fake engine, in a
// desktop session and network namespace of its own; what the page holds is
// read back from the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

constexpr uint16_t kResultPort = 9100;

// On the engine's page, once: sends what the page's local storage held for
// it as the result `name`, and stores a value there when it held none.
std::string storage_script(const std::string& name) {
  return R"JS((function () {
  if (location.origin !== 'http://127.0.0.1:8765' || window.__storage_read) return;
  window.__storage_read = true;
  var held = localStorage.getItem('halvane-test');
  if (held === null) localStorage.setItem('halvane-test', 'stored in an earlier run');
  fetch('http://127.0.0.1:9100/result?)JS" +
         name + R"JS(=' + encodeURIComponent(held === null ? '(nothing)' : held));
})();)JS";
}

// Every file and folder below `dir`, as paths relative to it.
std::vector<std::string> everything_below(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    found.push_back(std::filesystem::relative(it->path(), dir).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The paths of `all` that lie neither at nor below one of `allowed`.
std::vector<std::string> outside(const std::vector<std::string>& all,
                                 const std::vector<std::string>& allowed) {
  std::vector<std::string> left;
  for (const auto& path : all) {
    bool inside = false;
    for (const auto& a : allowed) {
      inside = inside || path == a || path.rfind(a + "/", 0) == 0 ||
               (a.rfind(path + "/", 0) == 0);  // a folder on the way to one
    }
    if (!inside) left.push_back(path);
  }
  return left;
}

TEST(WebStorage, AnEnginePagesLocalStorageIsKeptInTheProgramsFoldersAlone) {
  PageServer results(kResultPort, {});
  ASSERT_TRUE(results.ok());
  DesktopSession s;
  // The cache folder by its default rule: below HOME.
  s.set_env("XDG_CACHE_HOME", std::nullopt);
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  std::string previous_item;
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    Proc host = s.start({"--script", storage_script(run)}, {}, s.install() / "halvane-host");
    auto held = results.wait_for_result(run, 120s);
    ASSERT_TRUE(held) << read_bytes(host.output);
    EXPECT_EQ(*held, std::string(run) == "first" ? "(nothing)" : "stored in an earlier run");
    std::string item;
    ASSERT_TRUE(eventually([&] {
      for (const auto& i : s.tray_items()) {
        if (i != previous_item) item = i;
      }
      return !item.empty();
    }));
    previous_item = item;
    s.tray_click(item, "Quit (stops alerts)");
    ASSERT_EQ(s.wait_exit(host), 0) << read_bytes(host.output);
  }

  const std::string id = kIdentifier;
  const auto data = everything_below(s.data_dir() / "webview");
  EXPECT_NE(std::find_if(data.begin(), data.end(),
                         [](const std::string& p) { return p.rfind("localstorage/", 0) == 0; }),
            data.end())
      << testing::PrintToString(data);
  // Besides the program's own files: what the toolkit keeps in the login's
  // runtime folder (dconf), and the tray watcher's record of the session.
  EXPECT_EQ(outside(everything_below(s.root() / "home"), {".cache/" + id}),
            std::vector<std::string>{});
  EXPECT_EQ(outside(everything_below(s.data_home()), {id}), std::vector<std::string>{});
  EXPECT_EQ(outside(everything_below(s.config_home()), {"autostart/Halvane.desktop"}),
            std::vector<std::string>{});
  EXPECT_EQ(outside(everything_below(s.root() / "runtime"), {id + "-sim", id + "-sic", "dconf"}),
            std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_directory(s.root() / "home" / ".cache" / id));
}

}  // namespace
}  // namespace halvane::test
