// The backend belongs to the thread that made it: every method but post()
// refuses other threads, and letting it go elsewhere aborts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "backend/gtk/gtk_backend.h"
#include "base/panic.h"
#include "support/off_thread.h"

namespace halvane::backend::gtk {
namespace {

using halvane::test::panic_text_off_thread;

std::unique_ptr<framework::DesktopBackend> make_backend() {
  // Nothing here needs the accessibility bus, whose bridge, when the bus
  // answers late on a busy machine, keeps memory that it never frees.
  ::setenv("NO_AT_BRIDGE", "1", 1);
  auto backend = GtkBackend::create();
  if (!backend) ADD_FAILURE() << backend.error().text;
  return backend ? std::move(*backend) : nullptr;
}

TEST(GtkBackendThreadCheck, EveryMethodButPostRefusesOtherThreads) {
  auto backend = make_backend();
  ASSERT_TRUE(backend);
  framework::WindowOptions options;
  options.label = "main";
  options.url = "about:blank";
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {
      {[&] { backend->set_events(nullptr); }, "GtkBackend::set_events called off the UI thread"},
      {[&] { (void)backend->create_window(options); },
       "GtkBackend::create_window called off the UI thread"},
      {[&] { backend->destroy_window("main"); },
       "GtkBackend::destroy_window called off the UI thread"},
      {[&] { (void)backend->run(); }, "GtkBackend::run called off the UI thread"},
      {[&] { backend->quit(0); }, "GtkBackend::quit called off the UI thread"},
      {[&] { backend->post([] {}); }, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(panic_text_off_thread(c.call), c.text);
}

TEST(GtkBackendThreadCheckDeathTest, ReleasingItElsewhereAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto backend = make_backend();
        std::thread([&] { backend.reset(); }).join();
      },
      "panicked: GtkBackend::~GtkBackend called off the UI thread");
}

}  // namespace
}  // namespace halvane::backend::gtk
