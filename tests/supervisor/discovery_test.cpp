// Discovery and port choice against real listeners on the fixed engine ports
// (each test case in a network namespace of its own).
#include "supervisor/discovery.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine_fixture.h"
#include "loopback_listener.h"

namespace halvane::supervisor {
namespace {

using halvane::test::EngineFixture;
using halvane::test::kForeignReply;
using halvane::test::kHealthyReply;
using halvane::test::LoopbackListener;
using halvane::test::write_bytes;

// Which of the fixed engine ports get a listener that answers as an engine (healthy) and which get
// one that answers as some other program (foreign).
struct Ports {
  std::vector<uint16_t> healthy;
  std::vector<uint16_t> foreign;
};

// The listeners live as long as the returned vector, so a caller keeps it in scope across the
// probe; healthy ports are opened first, then foreign ones.
std::vector<std::unique_ptr<LoopbackListener>> listen_on(const Ports& ports) {
  std::vector<std::unique_ptr<LoopbackListener>> listeners;
  for (auto p : ports.healthy)
    listeners.push_back(std::make_unique<LoopbackListener>(p, kHealthyReply));
  for (auto p : ports.foreign)
    listeners.push_back(std::make_unique<LoopbackListener>(p, kForeignReply));
  return listeners;
}

// The ports from 8765 to 8774 that are not in `free`, in increasing order; for example,
// range_except({8774, 8766}) gives 8765 and 8767 through 8773.
std::vector<uint16_t> range_except(std::vector<uint16_t> free) {
  std::vector<uint16_t> taken;
  for (uint16_t p = 8765; p <= 8774; ++p) {
    if (std::find(free.begin(), free.end(), p) == free.end()) taken.push_back(p);
  }
  return taken;
}

TEST(FindRunningEngineTest, FirstHealthyPortInIncreasingOrder) {
  struct Case {
    const char* name;
    Ports ports;
    std::optional<uint16_t> found;
  };
  const Case cases[] = {
      {"nothing listens", {}, std::nullopt},
      {"only other programs", {{}, {8765, 8770, 8774}}, std::nullopt},
      {"engine on 8767", {{8767}, {}}, 8767},
      {"engines on 8766 and 8770", {{8766, 8770}, {}}, 8766},
      {"engine on 8772 behind another program on 8765", {{8772}, {8765}}, 8772},
      {"engine on the last port", {{8774}, {}}, 8774},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Bound inside the loop body, so each case's listeners go away before the next case starts.
    auto listeners = listen_on(c.ports);
    EXPECT_EQ(find_running_engine(), c.found);
  }
}

// The scan stops at the first healthy port: the foreign 8765 and the healthy 8766 are each
// connected to once, and 8770 is never reached.
TEST(FindRunningEngineTest, PortsAfterTheFoundOneAreNotProbed) {
  LoopbackListener first(8766, kHealthyReply);
  LoopbackListener second(8770, kHealthyReply);
  LoopbackListener before(8765, kForeignReply);
  EXPECT_EQ(find_running_engine(), 8766);
  EXPECT_EQ(before.connections(), 1);
  EXPECT_EQ(first.connections(), 1);
  EXPECT_EQ(second.connections(), 0);
}

TEST(ChooseEnginePortTest, SavedPortWhenFreeElseFirstFreePort) {
  struct Case {
    const char* name;
    std::optional<std::string> saved;  // engine_port's bytes; nullopt: no file
    Ports ports;
    std::optional<uint16_t> chosen;
  };
  // A saved value counts only as a plain number within 8765 to 8774 whose port is free and not
  // answering as an engine. Surrounding whitespace, a plus sign and leading zeros pass; anything
  // else falls back to the scan. In "only the last port free", 8766 is healthy and the other eight
  // are foreign, which leaves 8774.
  const Case cases[] = {
      {"no file, nothing listens", std::nullopt, {}, 8765},
      {"saved 8770", "8770", {}, 8770},
      {"saved with CR LF and spaces", "  +08770\r\n", {}, 8770},
      {"saved but not a number", "8770 8771", {}, 8765},
      {"saved behind a byte-order mark",
       "\xef\xbb\xbf"
       "8770",
       {},
       8765},
      {"saved below the range", "8764", {}, 8765},
      {"saved above the range", "8775", {}, 8765},
      {"saved zero", "0", {}, 8765},
      {"saved 65535", "65535", {}, 8765},
      {"not UTF-8",
       "87\xff"
       "70",
       {},
       8765},
      {"saved port held by another program", "8767", {{}, {8767}}, 8765},
      {"saved first port held, next free", "8765", {{}, {8765}}, 8766},
      {"saved port answers as an engine", "8770", {{8770}, {}}, 8765},
      {"only the last port free", std::nullopt, {{8766}, range_except({8774, 8766})}, 8774},
      {"all ten ports taken", "8770", {{8770}, range_except({8770})}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fixture per case gives each case its own data folder and port file.
    EngineFixture world;
    if (c.saved) write_bytes(world.port_path(), *c.saved);
    auto listeners = listen_on(c.ports);
    EXPECT_EQ(choose_engine_port(*world.data_folder()), c.chosen);
    // The choice never writes the port file.
    if (c.saved) {
      EXPECT_EQ(halvane::test::read_bytes(world.port_path()), *c.saved);
    } else {
      EXPECT_FALSE(std::filesystem::exists(world.port_path()));
    }
  }
}

TEST(ChooseEnginePortTest, TakenSavedPortIsProbedAgainByTheScan) {
  EngineFixture world;
  write_bytes(world.port_path(), "8765");
  LoopbackListener taken(8765, kForeignReply);
  EXPECT_EQ(choose_engine_port(*world.data_folder()), 8766);
  // 8765 is probed twice: once as the saved port, then again when the scan starts from 8765.
  EXPECT_EQ(taken.connections(), 2);
}

TEST(NoFreePortMessageTest, NamesTheRange) {
  EXPECT_EQ(no_free_port_message(),
            "Other programs on this PC use all of Halvane's ports (8765-8774).");
}

}  // namespace
}  // namespace halvane::supervisor
