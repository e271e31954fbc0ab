// The real program end to end: every close request hides the window, round
// after round of closing and opening from the tray, on a bare X server and
// under a window manager, whatever the notification service does; and a close
// sent at any moment of the start hides it too.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>

#include "support/desktop_session.h"

namespace halvane::test {
namespace {

const char* const kDemoBackground = "#f4f6f8";  // the fake engine's page
constexpr int kRounds = 100;

struct Desktop {
  const char* name;
  bool window_manager;
};

struct Service {
  const char* name;
  SessionOptions options;
};

SessionOptions options_for(const Desktop& desktop, const Service& service) {
  SessionOptions options = service.options;
  options.window_manager = desktop.window_manager;
  return options;
}

const Desktop kDesktops[] = {{"BareX", false}, {"WindowManager", true}};

// The program's window on screen and its tray item on the bus.
struct Shown {
  std::string item;
  std::string window;
};

Shown wait_shown(DesktopSession& s, const Proc& proc) {
  Shown shown;
  EXPECT_TRUE(eventually([&] {
    auto items = s.tray_items();
    auto windows = s.windows(proc.pid, true);
    if (items.size() == 1) shown.item = items[0];
    if (!windows.empty()) shown.window = windows[0];
    return !shown.item.empty() && !shown.window.empty();
  })) << read_bytes(proc.output);
  return shown;
}

bool visible(DesktopSession& s, const Proc& proc) { return !s.windows(proc.pid, true).empty(); }

void quit(DesktopSession& s, const Proc& proc, const Shown& shown) {
  s.tray_click(shown.item, "Quit (stops alerts)");
  EXPECT_EQ(s.wait_exit(proc), 0) << read_bytes(proc.output);
}

class CloseLoop : public testing::TestWithParam<std::tuple<Desktop, Service>> {};

TEST_P(CloseLoop, EveryCloseHidesTheWindow) {
  const auto& [desktop, service] = GetParam();
  DesktopSession s(options_for(desktop, service));
  Proc proc = s.start();
  Shown shown = wait_shown(s, proc);
  ASSERT_FALSE(shown.window.empty());
  std::string menu = s.tray_props(shown.item)["Menu"];
  std::string open;
  for (const auto& entry : s.tray_menu(shown.item)) {
    if (entry["label"] == "Open Halvane") open = std::to_string(entry["id"].get<int>());
  }
  ASSERT_FALSE(open.empty());

  int code = -1;
  std::string out = s.run(
      {HALVANE_CLOSE_LOOP, shown.window, std::to_string(kRounds), shown.item, menu, open}, &code);
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("lost 0 of " + std::to_string(kRounds) + "\n"), std::string::npos) << out;
  // The one-time hint came with the first close, where a service takes it.
  if (service.options.notifications) {
    EXPECT_EQ(s.records("notify").size(), 1u);
  }
  quit(s, proc, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, CloseLoop,
    testing::Combine(testing::ValuesIn(kDesktops),
                     testing::Values(Service{"WorkingNotifications", {}},
                                     Service{"NoNotificationService", {.notifications = false}},
                                     Service{"HungNotificationService", {.never_answer = true}})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

// A moment of the start: the engine's behaviour, and what the test waits for
// before it sends the close.
struct Moment {
  const char* name;
  const char* engine;
  enum class Wait { WindowShown, EngineServes, EnginePageShown } wait;
};

bool engine_serves(DesktopSession& s) {
  return read_bytes(s.data_dir() / "engine.log").find("ready") != std::string::npos;
}

class StartClose : public testing::TestWithParam<std::tuple<Desktop, Moment>> {};

TEST_P(StartClose, HidesTheWindowForGood) {
  const auto& [desktop, moment] = GetParam();
  DesktopSession s(options_for(desktop, {"", {}}));
  s.set_env("FAKE_ENGINE_RUNS", moment.engine);
  Proc proc = s.start();
  Shown shown = wait_shown(s, proc);
  ASSERT_FALSE(shown.window.empty());
  switch (moment.wait) {
    case Moment::Wait::WindowShown:
      ASSERT_FALSE(engine_serves(s)) << "the start went past the moment";
      break;
    case Moment::Wait::EngineServes:
      ASSERT_TRUE(eventually([&] { return engine_serves(s); }));
      break;
    case Moment::Wait::EnginePageShown:
      ASSERT_TRUE(eventually([&] { return s.pixel(shown.window, 5, 5) == kDemoBackground; }));
      break;
  }
  int code = -1;
  std::string said = s.run({HALVANE_X_CLOSE, shown.window}, &code);
  ASSERT_EQ(code, 0) << "the close was not sent: " << said;
  ASSERT_TRUE(eventually([&] { return !visible(s, proc); }));

  // Nothing of the rest of the start brings the window back: not the
  // engine's answer, nor its page.
  ASSERT_TRUE(eventually([&] { return engine_serves(s); }));
  for (int i = 0; i < 40; ++i) {
    ASSERT_FALSE(visible(s, proc)) << "the window came back by itself";
    std::this_thread::sleep_for(50ms);
  }
  // The tray brings it back with the engine's page.
  s.tray_click(shown.item, "Open Halvane");
  ASSERT_TRUE(eventually([&] { return visible(s, proc); }));
  EXPECT_TRUE(eventually([&] { return s.pixel(shown.window, 5, 5) == kDemoBackground; }))
      << s.pixel(shown.window, 5, 5);
  quit(s, proc, shown);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, StartClose,
    testing::Combine(
        testing::ValuesIn(kDesktops),
        testing::Values(Moment{"BeforeTheEnginesPage", "delay=10000", Moment::Wait::WindowShown},
                        Moment{"WhileItLoads", "delay=1000", Moment::Wait::EngineServes},
                        Moment{"JustAfterItShows", "serve=healthy",
                               Moment::Wait::EnginePageShown})),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace halvane::test
