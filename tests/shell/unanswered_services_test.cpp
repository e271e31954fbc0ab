// Desktop services that take calls and never answer them: the program's
// assembly (the page host, staged as the installation's program) goes on
// without them. A close hides the window and the tray menu works while a
// notification's call is still unanswered, and the page that asked for it
// gets the call's end as its answer.
#include <gtest/gtest.h>

#include <string>

#include "support/desktop_session.h"

namespace halvane::test {
namespace {

// The local page asks for one notification and reports the answer.
const char* const kNotifyOnce = R"JS((function () {
  if (window.__asked || !window.__HALVANE__ || location.protocol !== 'halvane:') return;
  window.__asked = true;
  var invoke = window.__HALVANE__.core.invoke;
  invoke('notify', {title: 'Pending', body: 'B'}).then(
      function (v) { invoke('report', {ok: v}); },
      function (e) { invoke('report', {err: String(e)}); });
})();)JS";

size_t notifications(DesktopSession& s) { return s.records("notify").size(); }

TEST(UnansweredServices, NeitherTheWindowNorTheTrayWaitsForThem) {
  DesktopSession s({.never_answer = true});
  // An engine that never becomes healthy: the window stays on its local page.
  s.set_env("FAKE_ENGINE_RUNS", "serve=unhealthy");
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  Proc host = s.start({"--script", kNotifyOnce}, {}, s.install() / "halvane-host");

  std::string item, window;
  ASSERT_TRUE(eventually([&] {
    auto items = s.tray_items();
    auto shown = s.windows(host.pid, true);
    if (items.size() == 1) item = items[0];
    if (!shown.empty()) window = shown[0];
    return !item.empty() && !window.empty() && notifications(s) == 1;
  })) << read_bytes(host.output);
  EXPECT_EQ(s.records("notify")[0]["title"], "Pending");
  // The watcher took the registration and holds it.
  EXPECT_EQ(s.records("register").size(), 1u);

  // A close hides the window and hands the one-time hint over; the tray
  // brings the window back.
  s.run({HALVANE_X_CLOSE, window});
  ASSERT_TRUE(eventually([&] { return s.windows(host.pid, true).empty(); }));
  ASSERT_TRUE(eventually([&] { return notifications(s) == 2; }));
  s.tray_click(item, "Open Halvane");
  ASSERT_TRUE(eventually([&] { return !s.windows(host.pid, true).empty(); }));
  // All of it while the page's notification waited for the service.
  EXPECT_EQ(page_report(host.output), "") << "the notification's call ended before the window "
                                             "and the tray were done: they waited for it";

  // The call ends, and the page is answered with why.
  std::string report;
  ASSERT_TRUE(eventually([&] { return !(report = page_report(host.output)).empty(); }));
  Json answer = Json::parse(report);
  EXPECT_NE(answer.value("err", "").find("did not answer within 25 seconds"), std::string::npos)
      << report;

  s.tray_click(item, "Quit (stops alerts)");
  EXPECT_EQ(s.wait_exit(host), 0) << read_bytes(host.output);
}

}  // namespace
}  // namespace halvane::test
