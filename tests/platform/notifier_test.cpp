// The desktop's notifier against the stand-in notification service on a
// private session bus: what it sends, the answers it passes on, both ways a
// notification ends, clicks, a service that restarts, and a notifier that
// goes while its call is under way.
// Every case runs in a process of its own, whose first use of the session
// bus is the session's.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/notifications.h"
#include "support/desktop_session.h"

namespace halvane::platform {
namespace {

using test::DesktopSession;
using test::Json;
using test::SessionOptions;

void use_bus_of(const DesktopSession& s) {
  const std::string key = "DBUS_SESSION_BUS_ADDRESS=";
  for (const auto& var : s.environment()) {
    if (var.rfind(key, 0) == 0) ::setenv("DBUS_SESSION_BUS_ADDRESS", var.c_str() + key.size(), 1);
  }
}

// Plays the UI thread's loop until `done` holds.
bool run_until(const std::function<bool()>& done) {
  return test::eventually([&] {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    return done();
  });
}

struct Answered {
  const char* name;
  SessionOptions options;
  // The answer's error text; none: an id.
  std::optional<std::string> error;
};

class NotifierAnswer : public ::testing::TestWithParam<Answered> {};

TEST_P(NotifierAnswer, ReachesItsCallbackLater) {
  DesktopSession s(GetParam().options);
  use_bus_of(s);
  auto notifier = make_desktop_notifier("Halvane");
  std::optional<Result<NotificationKey>> answer;
  notifier->show("Motion", "Camera 3",
                 {.shown = [&](Result<NotificationKey> key) { answer = std::move(key); }});
  EXPECT_FALSE(answer) << "answered before the service could";
  ASSERT_TRUE(run_until([&] { return answer.has_value(); }));
  if (GetParam().error) {
    ASSERT_FALSE(*answer);
    if (!GetParam().error->empty()) {
      EXPECT_EQ(answer->error().text, *GetParam().error);
    }
    return;
  }
  ASSERT_TRUE(*answer) << answer->error().text;
  auto sent = s.records("notify");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["app"], "Halvane");
  EXPECT_EQ(sent[0]["title"], "Motion");
  EXPECT_EQ(sent[0]["body"], "Camera 3");
  // A click is offered: this service shows actions.
  EXPECT_EQ(sent[0]["actions"], Json::array({"default", "Open"}));
}

INSTANTIATE_TEST_SUITE_P(Cases, NotifierAnswer,
                         ::testing::Values(Answered{"Taken", {}, std::nullopt},
                                           // The service's own words.
                                           Answered{"Refused",
                                                    {.fail_notify = true},
                                                    "the test server refuses notifications"},
                                           // Any error will do: the point is that it comes.
                                           Answered{"NoBus", {.bus = false}, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// One notification as the notifier reports it back.
struct Seen {
  std::optional<NotificationKey> key;
  int closed = 0;
  int clicked = 0;
};

void show_seen(Notifier& notifier, const std::string& title, Seen& seen) {
  notifier.show(title, "",
                {[&seen](Result<NotificationKey> key) { seen.key = key ? *key : 0; },
                 [&seen] { ++seen.closed; }, [&seen] { ++seen.clicked; }});
}

// The service's id of the notification titled `title`, from its last
// instance.
uint32_t id_of(const DesktopSession& s, const std::string& title) {
  uint32_t id = 0;
  for (const auto& n : s.records("notify")) {
    if (n["title"] == title) id = n["id"];
  }
  return id;
}

void desktop_closes(const DesktopSession& s, uint32_t id) {
  s.run({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
         "/org/freedesktop/Notifications", "--method",
         "org.freedesktop.Notifications.CloseNotification", std::to_string(id)});
}

// A notifier on the session's bus, with "A" and "B" shown.
class TwoShown : public ::testing::Test {
 protected:
  void SetUp() override {
    use_bus_of(s);
    notifier = make_desktop_notifier("Halvane");
    show_seen(*notifier, "A", a);
    show_seen(*notifier, "B", b);
    ASSERT_TRUE(run_until([&] { return a.key && b.key; }));
    EXPECT_NE(*a.key, *b.key);
  }
  DesktopSession s;
  std::unique_ptr<Notifier> notifier;
  Seen a, b;
};

TEST_F(TwoShown, ANotificationEndsFromEitherSide) {
  // The desktop closes the first (the user dismissed it): its watcher hears.
  desktop_closes(s, id_of(s, "A"));
  ASSERT_TRUE(run_until([&] { return a.closed == 1; }));

  // The program closes the second: the service is told, and nothing comes
  // back to the one that asked.
  notifier->close(*b.key);
  ASSERT_TRUE(run_until([&] { return s.records("close").size() == 2; }));
  EXPECT_EQ(s.records("close")[1]["id"], id_of(s, "B"));
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(a.closed, 1);
  EXPECT_EQ(b.closed, 0);
}

// A click counts only from the service itself and only for its own
// notification; the desktop closes a clicked notification after it.
TEST_F(TwoShown, AClickReachesItsNotificationOnlyFromTheService) {
  // Another program on the bus says that A was clicked: not believed.
  s.run({"gdbus", "emit", "--session", "--object-path", "/org/freedesktop/Notifications",
         "--signal", "org.freedesktop.Notifications.ActionInvoked",
         "uint32 " + std::to_string(id_of(s, "A")), "'default'"});
  s.click_notification(id_of(s, "B"));
  ASSERT_TRUE(run_until([&] { return b.closed == 1; }));
  EXPECT_EQ(b.clicked, 1);
  EXPECT_EQ(a.clicked, 0) << "a click signal from another sender counted";
  EXPECT_EQ(a.closed, 0);
}

// A service that shows no actions is offered none: some turn a
// notification with actions into a dialog.
TEST(Notifier, OffersAClickOnlyWhereTheServiceShowsActions) {
  DesktopSession s({.no_actions = true});
  use_bus_of(s);
  auto notifier = make_desktop_notifier("Halvane");
  Seen a;
  show_seen(*notifier, "A", a);
  ASSERT_TRUE(run_until([&] { return a.key.has_value(); }));
  ASSERT_EQ(s.records("notify").size(), 1u);
  EXPECT_EQ(s.records("notify")[0]["actions"], Json::array());
}

// The restarted service counts its ids from 1 again: what the old one
// showed ends with it, and a close of it reaches nothing of the new one.
TEST(Notifier, WhatARestartedServiceShowedIsForgotten) {
  DesktopSession s;
  use_bus_of(s);
  auto notifier = make_desktop_notifier("Halvane");
  Seen old1, old2, fresh;
  show_seen(*notifier, "Old 1", old1);
  show_seen(*notifier, "Old 2", old2);
  ASSERT_TRUE(run_until([&] { return old1.key && old2.key; }));
  EXPECT_EQ(id_of(s, "Old 2"), 2u);

  s.restart_services();
  ASSERT_TRUE(run_until([&] { return old1.closed == 1 && old2.closed == 1; }));
  show_seen(*notifier, "Fresh", fresh);
  ASSERT_TRUE(run_until([&] { return fresh.key.has_value(); }));
  EXPECT_EQ(id_of(s, "Fresh"), 1u);
  EXPECT_NE(*fresh.key, *old1.key);

  // Closes go in order: one of an old notification would come first.
  notifier->close(*old2.key);
  notifier->close(*old1.key);
  notifier->close(*fresh.key);
  ASSERT_TRUE(run_until([&] { return !s.records("close").empty(); }));
  EXPECT_EQ(s.records("close")[0]["id"], 1u);
  EXPECT_EQ(s.records("close").size(), 1u);

  // The new instance's clicks count.
  Seen clicked;
  show_seen(*notifier, "Clicked", clicked);
  ASSERT_TRUE(run_until([&] { return clicked.key.has_value(); }));
  s.click_notification(id_of(s, "Clicked"));
  ASSERT_TRUE(run_until([&] { return clicked.clicked == 1 && clicked.closed == 1; }));
  EXPECT_EQ(old1.clicked + old2.clicked, 0);
}

// What comes back after the notifier has gone reaches nothing; its
// callbacks were let go with it.
TEST(Notifier, ReleasedWhileACallIsUnderWayItIsNeverCalledBack) {
  DesktopSession s({.never_answer = true});
  use_bus_of(s);
  auto notifier = make_desktop_notifier("Halvane");
  auto held = std::make_shared<int>(0);
  bool called = false;
  notifier->show("Pending", "", {.shown = [&, held](Result<NotificationKey>) { called = true; }});
  ASSERT_TRUE(run_until([&] { return s.records("notify").size() == 1; }));
  EXPECT_EQ(held.use_count(), 2);
  notifier.reset();
  EXPECT_EQ(held.use_count(), 1) << "the callback outlived its notifier";
  for (int i = 0; i < 20; ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(10000);
  }
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace halvane::platform
