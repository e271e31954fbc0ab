// The registry of shared state with the program's two values, Engine and
// Quitting: registered once, found by type, fatal texts, poisoned locks.
#include <gtest/gtest.h>

#include <thread>

#include "base/panic.h"
#include "framework/state_registry.h"
#include "shell/quitting.h"
#include "supervisor/engine_state.h"

namespace halvane {
namespace {

// Runs f and returns the text of the Panic it throws, or "(no panic)" if it returns normally; any
// other exception is not caught here.
std::string panic_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "(no panic)";
}

TEST(SharedStateTest, SecondRegistrationIsFatalAndKeepsTheFirstValue) {
  framework::StateRegistry registry;
  registry.register_state<Engine>();
  registry.register_state<Quitting>();
  *registry.lookup_state<Quitting>().quit_requested.lock() = true;

  // The panic text names the fully qualified type.
  EXPECT_EQ(panic_text([&] { registry.register_state<Engine>(); }),
            "state for type 'halvane::Engine' is already being managed");
  EXPECT_EQ(panic_text([&] { registry.register_state<Quitting>(); }),
            "state for type 'halvane::Quitting' is already being managed");

  // Nothing was replaced, and the registry still works.
  EXPECT_TRUE(*registry.lookup_state<Quitting>().quit_requested.lock());
  // Engine's initial value has no child.
  EXPECT_FALSE(registry.lookup_state<Engine>().owned.lock()->child.has_value());
}

TEST(SharedStateTest, LookupBeforeRegistrationIsFatalAndNamesTheType) {
  framework::StateRegistry registry;
  // The lookup fails before any registration, and after Engine is registered a lookup of the still
  // unregistered Quitting fails too.
  auto text = panic_text([&] { registry.lookup_state<Engine>(); });
  EXPECT_NE(text.find("before it was registered"), std::string::npos) << text;
  EXPECT_NE(text.find("halvane::Engine"), std::string::npos) << text;
  registry.register_state<Engine>();
  text = panic_text([&] { registry.lookup_state<Quitting>(); });
  EXPECT_NE(text.find("halvane::Quitting"), std::string::npos) << text;
}

TEST(SharedStateTest, InitialValuesAndOneValuePerTypeAcrossThreads) {
  framework::StateRegistry registry;
  registry.register_state<Engine>();
  registry.register_state<Quitting>();
  EXPECT_FALSE(*registry.lookup_state<Quitting>().quit_requested.lock());
  Engine* seen[8] = {};
  std::vector<std::thread> threads;
  // Eight threads look Engine up at the same time; each lambda writes only its own array slot, so
  // they share nothing else.
  for (auto& slot : seen) threads.emplace_back([&] { slot = &registry.lookup_state<Engine>(); });
  for (auto& t : threads) t.join();
  // Every thread got the same object's address, not a copy.
  for (auto* p : seen) EXPECT_EQ(p, &registry.lookup_state<Engine>());
}

TEST(SharedStateTest, PanicWhileHoldingEngineMakesEveryLaterLockFatal) {
  framework::StateRegistry registry;
  registry.register_state<Engine>();
  std::thread holder([&] {
    try {
      // The lock guard is still held when the panic unwinds through this scope, and that is what
      // poisons Engine's lock.
      auto owned = registry.lookup_state<Engine>().owned.lock();
      panic("holder fails");
    } catch (const Panic&) {
    }
  });
  holder.join();
  auto& engine = registry.lookup_state<Engine>();
  // Two tries show the poisoning lasts rather than clearing after the first failure.
  for (int i = 0; i < 2; ++i) {
    auto text = panic_text([&] { (void)engine.owned.lock(); });
    EXPECT_NE(text.find("poisoned"), std::string::npos) << text;
  }
  // The registry's own lock is untouched by it.
  registry.register_state<Quitting>();
  EXPECT_FALSE(*registry.lookup_state<Quitting>().quit_requested.lock());
}

}  // namespace
}  // namespace halvane
