// Notifications of the pages in the real program's window, through the web
// view's own Notification interface: an engine page asks, the user answers in
// the window's dialog (found and pressed on the session's X server), the
// answer holds in the next run, and what a permitted page shows reaches the
// desktop's notification service. A click on the desktop's notification
// brings the window forward and reaches the page; a restarted service is
// never told to close what the previous one showed. What the pages see is
// read back from them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/desktop_session.h"
#include "support/loopback.h"

namespace halvane::test {
namespace {

constexpr uint16_t kForeignPort = 9102;

// Reports what it sees to its own origin: Notification.permission as its
// first script finds it, and on a click the answer to its request with the
// permission after it. A granted page shows one notification and closes it
// once it shows.
const char* const kPage = R"HTML(<!doctype html><title>engine</title>
<body style="margin:0;height:100vh"><p>notifying page</p>
<script>
function send(name, value) { fetch('/result?' + name + '=' + encodeURIComponent(value)); }
send('first', Notification.permission);
document.addEventListener('click', function () {
  Notification.requestPermission().then(function (answer) {
    send('answer', answer + ' ' + Notification.permission);
    if (answer !== 'granted') return;
    var shown = new Notification('Motion', {body: 'Camera 3'});
    shown.onshow = function () { shown.close(); };
  });
});
</script>)HTML";

const char* const kHealth = R"({"ok":true,"version":"test","site":"test"})";

std::map<std::string, std::string> engine_pages(const std::string& page = kPage) {
  return {{"/api/health", kHealth}, {"/", page}};
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

struct Running {
  Proc proc;
  std::string item;
  std::string window;
};

Running start_ready(DesktopSession& s) {
  Running r{s.start(), {}, {}};
  EXPECT_TRUE(eventually([&] {
    auto items = s.tray_items();
    auto shown = s.windows(r.proc.pid, true);
    if (items.size() == 1) r.item = items[0];
    if (!shown.empty()) r.window = shown[0];
    return !r.item.empty() && !r.window.empty();
  })) << read_bytes(r.proc.output);
  return r;
}

void quit(DesktopSession& s, const Running& r) {
  s.tray_click(r.item, "Quit (stops alerts)");
  EXPECT_EQ(s.wait_exit(r.proc), 0) << read_bytes(r.proc.output);
}

// A real click, with which the page may ask.
void click_page(DesktopSession& s, const Running& r) {
  s.run({"xdotool", "mousemove", "--window", r.window, "300", "300", "click", "1"});
}

// The program's question dialogs on the screen.
std::vector<std::string> dialogs(DesktopSession& s, const Running& r) {
  return lines(s.run({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                      std::to_string(r.proc.pid), "--name", "^Notifications$"}));
}

// Waits for the one dialog and answers it with a key ("alt+a": Allow,
// "alt+d": Deny, "Escape": closed without an answer).
void answer_dialog(DesktopSession& s, const Running& r, const std::string& key) {
  std::vector<std::string> shown;
  ASSERT_TRUE(eventually([&] { return (shown = dialogs(s, r)).size() == 1; }))
      << read_bytes(r.proc.output);
  s.run({"xdotool", "windowfocus", shown[0], "key", key});
}

std::vector<Json> shown_motions(DesktopSession& s) {
  std::vector<Json> out;
  for (const auto& n : s.records("notify")) {
    if (n["title"] == "Motion") out.push_back(n);
  }
  return out;
}

struct Answered {
  const char* name;
  const char* key;
  const char* answer;  // what the page's request and permission say after it
  // The permission at the first script of the next run. WebKit says
  // "default" for a denied origin that has not asked in this process, so that
  // the denial does not single the user out; asked, it is denied at once.
  const char* later;
  const char* kept;  // the data folder's record of it
  bool reaches_desktop;
};

class PageNotificationAnswer : public ::testing::TestWithParam<Answered> {};

TEST_P(PageNotificationAnswer, IsAskedOnceAndHoldsInTheNextRun) {
  const Answered& c = GetParam();
  DesktopSession s;
  {
    PageServer engine(8765, engine_pages());
    ASSERT_TRUE(engine.ok());
    Running r = start_ready(s);
    EXPECT_EQ(engine.wait_for_result("first", 120s), "default");
    click_page(s, r);
    answer_dialog(s, r, c.key);
    EXPECT_EQ(engine.wait_for_result("answer", 120s), c.answer);
    EXPECT_EQ(read_bytes(s.data_dir() / "notification_permissions"), c.kept);
    if (c.reaches_desktop) {
      ASSERT_TRUE(eventually([&] { return shown_motions(s).size() == 1; }));
      Json shown = shown_motions(s)[0];
      EXPECT_EQ(shown["body"], "Camera 3");
      EXPECT_EQ(shown["app"], "Halvane");
      // The page closed it once it showed: the desktop's goes too.
      ASSERT_TRUE(eventually([&] { return s.records("close").size() == 1; }));
      EXPECT_EQ(s.records("close")[0]["id"], shown["id"]);
    }
    quit(s, r);
  }
  {
    PageServer engine(8765, engine_pages());
    ASSERT_TRUE(engine.ok());
    Running r = start_ready(s);
    // Known from the page's first script on, and given at once, unasked.
    EXPECT_EQ(engine.wait_for_result("first", 120s), c.later);
    click_page(s, r);
    EXPECT_EQ(engine.wait_for_result("answer", 120s), c.answer);
    EXPECT_TRUE(dialogs(s, r).empty());
    if (c.reaches_desktop) {
      EXPECT_TRUE(eventually([&] { return shown_motions(s).size() == 2; }));
    }
    quit(s, r);
  }
  if (!c.reaches_desktop) {
    EXPECT_TRUE(s.records("notify").empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PageNotificationAnswer,
                         ::testing::Values(Answered{"Allowed", "alt+a", "granted granted",
                                                    "granted", "remote granted\n", true},
                                           Answered{"Denied", "alt+d", "denied denied", "default",
                                                    "remote denied\n", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Closed without an answer: that request is denied, nothing is kept, and
// the next request asks again.
TEST(PageNotifications, AQuestionClosedWithoutAnAnswerDeniesThatRequestOnly) {
  DesktopSession s;
  PageServer engine(8765, engine_pages());
  ASSERT_TRUE(engine.ok());
  Running r = start_ready(s);
  ASSERT_TRUE(engine.wait_for_result("first", 120s).has_value());
  click_page(s, r);
  answer_dialog(s, r, "Escape");
  EXPECT_EQ(engine.wait_for_result("answer", 120s).value_or("").substr(0, 7), "denied ");
  EXPECT_FALSE(std::filesystem::exists(s.data_dir() / "notification_permissions"));
  ASSERT_TRUE(eventually([&] { return dialogs(s, r).empty(); }));
  click_page(s, r);
  answer_dialog(s, r, "Escape");
  EXPECT_TRUE(s.records("notify").empty());
  quit(s, r);
}

// A page of another site is denied at once: no question, nothing kept.
TEST(PageNotifications, AForeignPageIsDeniedWithoutAQuestion) {
  DesktopSession s;
  const std::string leave = std::string("<script>location.href = 'http://127.0.0.1:") +
                            std::to_string(kForeignPort) + "/';</script>";
  PageServer engine(8765, engine_pages(leave));
  PageServer foreign(kForeignPort, {{"/", kPage}});
  ASSERT_TRUE(engine.ok() && foreign.ok());
  Running r = start_ready(s);
  EXPECT_EQ(foreign.wait_for_result("first", 120s), "default");
  click_page(s, r);
  EXPECT_EQ(foreign.wait_for_result("answer", 120s), "denied denied");
  EXPECT_TRUE(dialogs(s, r).empty());
  EXPECT_FALSE(std::filesystem::exists(s.data_dir() / "notification_permissions"));
  EXPECT_TRUE(s.records("notify").empty());
  quit(s, r);
}

// The program's own local page is a site of its own, asked and kept apart.
// The page host keeps it in the window: its engine never becomes healthy.
TEST(PageNotifications, TheLocalPagesAreASiteOfTheirOwn) {
  DesktopSession s;
  s.set_env("FAKE_ENGINE_RUNS", "serve=unhealthy");
  std::filesystem::copy_file(HALVANE_PAGE_HOST, s.install() / "halvane-host");
  const char* ask_on_click = R"JS((function () {
    if (window.__listening || !window.__HALVANE__ || location.protocol !== 'halvane:') return;
    window.__listening = true;
    var report = function (what) { window.__HALVANE__.core.invoke('report', what); };
    document.addEventListener('click', function () {
      Notification.requestPermission().then(function (answer) {
        report({answer: answer});
        if (answer === 'granted') new Notification('Local', {body: 'splash'});
      });
    });
    report({listening: true});
  })();)JS";
  Running r{s.start({"--script", ask_on_click}, {}, s.install() / "halvane-host"), {}, {}};
  ASSERT_TRUE(eventually([&] {
    auto shown = s.windows(r.proc.pid, true);
    if (!shown.empty()) r.window = shown[0];
    return !r.window.empty() && !page_report(r.proc.output).empty();
  })) << read_bytes(r.proc.output);
  click_page(s, r);
  answer_dialog(s, r, "alt+a");
  ASSERT_TRUE(eventually([&] {
    return read_bytes(r.proc.output).find(R"(REPORT {"answer":"granted"})") != std::string::npos;
  })) << read_bytes(r.proc.output);
  EXPECT_EQ(read_bytes(s.data_dir() / "notification_permissions"), "local granted\n");
  ASSERT_TRUE(eventually([&] { return !s.records("notify").empty(); }));
  EXPECT_EQ(s.records("notify")[0]["title"], "Local");
  EXPECT_EQ(s.records("notify")[0]["body"], "splash");
}

// ---- Clicks and restarts of the desktop's service -------------------------

constexpr const char* kHint = "Halvane is still watching";

// The engine's pages may notify, as a user who allowed them once.
void allow_engine_pages(DesktopSession& s) {
  std::filesystem::create_directories(s.data_dir());
  std::filesystem::permissions(s.data_dir(), std::filesystem::perms::owner_all);
  write_bytes(s.data_dir() / "notification_permissions", "remote granted\n");
}

// The last notification titled `title` that the services were handed.
Json notification(DesktopSession& s, const std::string& title) {
  Json found;
  for (const auto& n : s.records("notify")) {
    if (n["title"] == title) found = n;
  }
  return found;
}

// The last notification titled `title`, once the services have one.
Json shown_notification(DesktopSession& s, const std::string& title) {
  EXPECT_TRUE(eventually([&] { return !notification(s, title).is_null(); })) << title;
  return notification(s, title);
}

bool window_shown(DesktopSession& s, const Running& r) {
  return s.windows(r.proc.pid, true) == std::vector<std::string>{r.window};
}

void close_to_tray(DesktopSession& s, const Running& r) {
  s.run({HALVANE_X_CLOSE, r.window});
  ASSERT_TRUE(eventually([&] { return s.windows(r.proc.pid, true).empty(); }));
}

// Shows one notification as soon as it loads, and reports its click and
// its end.
const char* const kShowsOnLoad = R"HTML(<!doctype html><title>engine</title>
<body><p>notifying page</p>
<script>
function send(name, value) { fetch('/result?' + name + '=' + encodeURIComponent(value)); }
send('first', Notification.permission);
var shown = new Notification('Motion', {body: 'Camera 3'});
shown.onclick = function () { send('clicked', 'yes'); };
shown.onclose = function () { send('closed', 'yes'); };
</script>)HTML";

TEST(NotificationClicks, AClickBringsTheHiddenWindowForwardAndThePageHearsIt) {
  DesktopSession s;
  allow_engine_pages(s);
  PageServer engine(8765, engine_pages(kShowsOnLoad));
  ASSERT_TRUE(engine.ok());
  Running r = start_ready(s);
  EXPECT_EQ(engine.wait_for_result("first", 120s), "granted");
  EXPECT_EQ(shown_notification(s, "Motion")["actions"], Json::array({"default", "Open"}));

  // Closed to the tray, with the one-time hint: a click on the hint brings
  // the window back, focused.
  close_to_tray(s, r);
  s.click_notification(shown_notification(s, kHint)["id"]);
  ASSERT_TRUE(eventually([&] { return window_shown(s, r); }));
  EXPECT_TRUE(eventually([&] { return s.focused_window() == r.window; }));
  EXPECT_TRUE(engine.results("clicked").empty()) << "the page heard another's click";

  // Hidden again: a click on the page's own notification brings the window
  // back too, and the page gets its click event, then its close event, as
  // the desktop takes a clicked notification away.
  close_to_tray(s, r);
  s.click_notification(notification(s, "Motion")["id"]);
  EXPECT_EQ(engine.wait_for_result("clicked", 120s), "yes");
  ASSERT_TRUE(eventually([&] { return window_shown(s, r); }));
  EXPECT_EQ(engine.wait_for_result("closed", 120s), "yes");
  quit(s, r);
}

// Shows "Old" as soon as it loads; a click on the page closes "Old" and
// shows "After".
const char* const kClosesAfterARestart = R"HTML(<!doctype html><title>engine</title>
<body style="margin:0;height:100vh"><p>notifying page</p>
<script>
function send(name, value) { fetch('/result?' + name + '=' + encodeURIComponent(value)); }
var old = new Notification('Old', {body: 'before'});
old.onclose = function () { send('old-closed', 'yes'); };
document.addEventListener('click', function () {
  old.close();
  var after = new Notification('After', {body: 'since'});
  after.onshow = function () { send('after-shown', 'yes'); };
  after.onclick = function () { send('after-clicked', 'yes'); };
});
</script>)HTML";

TEST(NotificationRestart, APageClosesNothingThatTheNewServiceShows) {
  DesktopSession s;
  allow_engine_pages(s);
  PageServer engine(8765, engine_pages(kClosesAfterARestart));
  ASSERT_TRUE(engine.ok());
  Running r = start_ready(s);
  const Json old = shown_notification(s, "Old");

  // The desktop's went with its service: the page's ends too.
  s.restart_services();
  EXPECT_EQ(engine.wait_for_result("old-closed", 120s), "yes");

  // The new service shows the hint under the id that "Old" had.
  close_to_tray(s, r);
  const Json hint = shown_notification(s, kHint);
  EXPECT_NE(hint["instance"], old["instance"]);
  EXPECT_EQ(hint["id"], old["id"]);

  // The page closes "Old" and shows "After", in that order: a close sent for
  // "Old" would reach the service before "After" does.
  s.tray_click(r.item, "Open Halvane");
  ASSERT_TRUE(eventually([&] { return window_shown(s, r); }));
  click_page(s, r);
  EXPECT_EQ(engine.wait_for_result("after-shown", 120s), "yes");
  // The page may hear of its notification before the service's record of it
  // is written.
  const Json after = shown_notification(s, "After");
  ASSERT_FALSE(after.is_null());
  EXPECT_EQ(s.records("close"), std::vector<Json>{}) << "a close reached the new service";

  // The new service's clicks reach the page.
  s.click_notification(after["id"]);
  EXPECT_EQ(engine.wait_for_result("after-clicked", 120s), "yes");
  quit(s, r);
}

}  // namespace
}  // namespace halvane::test
