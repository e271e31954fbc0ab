// The desktop services belong to the thread that made them: calls from
// another thread are refused, letting them go elsewhere aborts, and a bus
// callback that fails ends the program as a failure on the UI thread does.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/panic.h"
#include "platform/glib/gobject_ref.h"
#include "platform/notifications.h"
#include "platform/tray.h"
#include "support/off_thread.h"

namespace halvane::platform {
namespace {

using halvane::test::panic_text_off_thread;

std::unique_ptr<TrayIcon> build_test_tray() {
  TrayIconOptions options;
  options.id = "main";
  options.tooltip = "a test item";
  options.menu = {{"quit", "Quit", true}};
  auto tray = build_tray_icon(std::move(options));
  if (!tray) ADD_FAILURE() << tray.error().text;
  return tray ? std::move(*tray) : nullptr;
}

TEST(DesktopServicesThreadCheck, CallsFromAnotherThreadPanic) {
  auto tray = build_test_tray();
  ASSERT_TRUE(tray);
  auto notifier = make_desktop_notifier("Halvane");
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { (void)tray->bus_name(); }, "TrayIcon::bus_name called off the UI thread"},
      {[&] { notifier->show("title", "body", {}); }, "Notifier::show called off the UI thread"},
      {[&] { notifier->close(1); }, "Notifier::close called off the UI thread"},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_text_off_thread(c.call), c.text);
  EXPECT_FALSE(tray->bus_name().empty());
}

TEST(DesktopServicesThreadCheckDeathTest, ReleasingThemElsewhereAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto tray = build_test_tray();
        std::thread([&] { tray.reset(); }).join();
      },
      "panicked: TrayIcon::~TrayIcon called off the UI thread");
  EXPECT_DEATH(
      {
        auto notifier = make_desktop_notifier("Halvane");
        std::thread([&] { notifier.reset(); }).join();
      },
      "panicked: Notifier::~Notifier called off the UI thread");
}

// The item's bus callbacks run wherever the default main context is run. Run
// there from a thread that is not the item's, the first of them (the name's
// grant, or a property read) fails its thread check inside the bus library's
// callback: the panic is caught at the callback's edge and, with no event
// loop on that thread to stop, ends the program with 101 at once.
TEST(TrayEdgeDeathTest, APanicInABusCallbackEndsTheProgramWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto tray = build_test_tray();
        const std::string name = tray->bus_name();
        std::thread([] {
          set_current_thread_name("bus");
          GOwned<GMainLoop, &g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
          g_main_loop_run(loop.get());
        }).detach();
        // A client of its own, whose answers do not wait for that loop.
        GOwnedError error;
        GOwned<gchar> address(
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        auto client = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            address.get(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.out()));
        if (!client) std::_Exit(2);
        // The name is granted without the item waiting for it.
        for (bool owned = false; !owned;) {
          GOwnedVariant has(g_dbus_connection_call_sync(
              client.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
              "NameHasOwner", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"),
              G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
          if (!has) std::_Exit(5);
          gboolean value = FALSE;
          g_variant_get(has.get(), "(b)", &value);
          owned = value;
        }
        GOwnedVariant reply(g_dbus_connection_call_sync(
            client.get(), name.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties",
            "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
        std::_Exit(reply ? 3 : 4);
      },
      ::testing::ExitedWithCode(kPanicExitCode),
      "thread 'bus' panicked: TrayIcon .* called off the UI thread");
}

}  // namespace
}  // namespace halvane::platform
