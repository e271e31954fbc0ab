// Where the window's web view keeps what pages store: an engine page's local
// storage outlives the run, kept in the program's data folder, and the web
// view's cache goes into the cache folder named by the application; nothing
// else is made in the user's folders; cookies with an expiry are kept there
// too. The real program's assembly (the page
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

// On the engine's page, once, in the page's own script world (as the
// engine's interface would; our scripts' world is not the page's origin):
// sends the cookies the page sees as the result `name` (sorted, or
// "(none)"), then sets one cookie with an expiry and one for the session,
// each by a header and by script, and sends `name`-set once all four are in
// place.
std::string cookie_script(const std::string& name) {
  // Carried as a template literal: it holds no backtick and no "${".
  const std::string page_script = R"JS(
  // The results server allows no other origin to read its answers.
  var send = function (key, value) {
    return fetch('http://127.0.0.1:9100/result?' + key + '=' + encodeURIComponent(value),
                 {mode: 'no-cors'});
  };
  var header = function (value) {
    return fetch('/set-cookie?' + value, {cache: 'no-store'});
  };
  var seen = document.cookie.split('; ').filter(Boolean).sort().join(' ');
  var name = ')JS" + name + R"JS(';
  send(name, seen || '(none)').then(function () {
    document.cookie = 'script_kept=1; max-age=86400; path=/';
    document.cookie = 'script_session=1; path=/';
    return Promise.all([header('header_kept=1;Max-Age=86400;Path=/'),
                        header('header_session=1;Path=/')]);
  }).then(function () { send(name + '-set', document.cookie); },
          function (e) { send(name + '-set', 'failed: ' + e); });
)JS";
  return R"JS((function () {
  if (location.origin !== 'http://127.0.0.1:8765' || window.__cookies_read) return;
  window.__cookies_read = true;
  var script = document.createElement('script');
  script.textContent = `)JS" +
         page_script + R"JS(`;
  document.documentElement.appendChild(script);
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

// Quits the run through its tray item, the one that is not `previous_item`
// (the item of the run before), and waits for the program's end.
void quit_through_tray(DesktopSession& s, Proc& host, std::string& previous_item) {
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

// A login outlives the program: the cookies that the engine's page set with
// an expiry, by a header or by script, come back in the next run from the
// web view's folder; session cookies end with the program.
TEST(WebStorage, CookiesWithAnExpiryOutliveTheProgramAndSessionCookiesDoNot) {
  PageServer results(kResultPort, {});
  ASSERT_TRUE(results.ok());
  DesktopSession s;
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  std::string previous_item;
  for (const char* run : {"first", "second"}) {
    SCOPED_TRACE(run);
    Proc host = s.start({"--script", cookie_script(run)}, {}, s.install() / "halvane-host");
    auto seen = results.wait_for_result(run, 120s);
    ASSERT_TRUE(seen) << read_bytes(host.output);
    EXPECT_EQ(*seen, std::string(run) == "first" ? "(none)" : "header_kept=1 script_kept=1");
    auto set = results.wait_for_result(std::string(run) + "-set", 60s);
    ASSERT_TRUE(set) << read_bytes(host.output);
    EXPECT_EQ(set->rfind("failed", 0), std::string::npos) << *set;
    ASSERT_NO_FATAL_FAILURE(quit_through_tray(s, host, previous_item));
  }
  // Kept with the rest of what pages store, where only this user may reach it.
  const auto cookies = s.data_dir() / "webview" / "cookies.sqlite";
  EXPECT_TRUE(std::filesystem::is_regular_file(cookies));
  EXPECT_EQ(std::filesystem::status(s.data_dir() / "webview").permissions() &
                (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
            std::filesystem::perms::none);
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
    ASSERT_NO_FATAL_FAILURE(quit_through_tray(s, host, previous_item));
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
