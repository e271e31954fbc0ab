// The desktop's notifier against the stand-in notification service on a
// private session bus: what it sends, the answers it passes on, both ways a
// notification ends, and a notifier that goes while its call is under way.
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
  std::optional<Result<uint32_t>> answer;
  notifier->show("Motion", "Camera 3", [&](Result<uint32_t> id) { answer = std::move(id); }, {});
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
  EXPECT_EQ(sent[0]["id"], **answer);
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

TEST(Notifier, ANotificationEndsFromEitherSide) {
  DesktopSession s;
  use_bus_of(s);
  auto notifier = make_desktop_notifier("Halvane");
  std::optional<uint32_t> first, second;
  int first_ended = 0, second_ended = 0;
  notifier->show(
      "A", "", [&](Result<uint32_t> id) { first = id ? *id : 0; }, [&] { ++first_ended; });
  notifier->show(
      "B", "", [&](Result<uint32_t> id) { second = id ? *id : 0; }, [&] { ++second_ended; });
  ASSERT_TRUE(run_until([&] { return first && second; }));

  // The desktop closes the first (the user dismissed it): its watcher hears.
  s.run({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
         "/org/freedesktop/Notifications", "--method",
         "org.freedesktop.Notifications.CloseNotification", std::to_string(*first)});
  ASSERT_TRUE(run_until([&] { return first_ended == 1; }));

  // The program closes the second: the service is told, and nothing comes
  // back to the one that asked.
  notifier->close(*second);
  ASSERT_TRUE(run_until([&] { return s.records("close").size() == 2; }));
  EXPECT_EQ(s.records("close")[1]["id"], *second);
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(first_ended, 1);
  EXPECT_EQ(second_ended, 0);
}

// What comes back after the notifier has gone reaches nothing; its
// callbacks were let go with it.
TEST(Notifier, ReleasedWhileACallIsUnderWayItIsNeverCalledBack) {
  DesktopSession s({.never_answer = true});
  use_bus_of(s);
  auto notifier = make_desktop_notifier("Halvane");
  auto held = std::make_shared<int>(0);
  bool called = false;
  notifier->show("Pending", "", [&, held](Result<uint32_t>) { called = true; }, {});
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
