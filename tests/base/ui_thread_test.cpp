// The UI-thread check: silent on its own thread, a panic naming the operation
// on any other.
#include "base/ui_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/panic.h"

namespace halvane {
namespace {

TEST(UiThread, ACallFromAnotherThreadPanicsWithTheOperationsName) {
  UiThread ui;
  EXPECT_TRUE(ui.is_current());
  EXPECT_NO_THROW(ui.check("Window::show"));
  std::string text;
  bool current = true;
  std::thread([&] {
    current = ui.is_current();
    try {
      ui.check("Window::show");
    } catch (const Panic& p) {
      text = p.what();
    }
  }).join();
  EXPECT_FALSE(current);
  EXPECT_EQ(text, "Window::show called off the UI thread");
}

}  // namespace
}  // namespace halvane
