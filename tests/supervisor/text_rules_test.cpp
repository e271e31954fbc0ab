// The supervisor's pure text rules: reading the saved port, the engine's
// address and the start time.
#include <gtest/gtest.h>

#include "supervisor/discovery.h"
#include "supervisor/supervise.h"
#include "supervisor/supervisor_clock.h"

namespace halvane::supervisor {
namespace {

// Leading and trailing white space, one plus sign and leading zeros are allowed around the digits;
// anything else inside, a value above 65535, or text with no digits gives nothing.
TEST(SavedPortTest, ReadsOnlyAPlainUnsignedDecimal) {
  struct Case {
    std::string text;
    std::optional<uint16_t> port;
  };
  const Case cases[] = {
      {"8770", 8770},
      {"8770\n", 8770},
      {"8770\r\n", 8770},
      {"   8770", 8770},
      {"\t8770 \x0b\x0c", 8770},
      {"+8770", 8770},
      {"08770", 8770},
      {"0000000000008770", 8770},
      {"\xc2\xa0"
       "8770\xe3\x80\x80",
       8770},  // no-break space, ideographic space
      {"\xe2\x80\xa8"
       "8770\xc2\x85",
       8770},  // line separator, next line
      {"0", 0},
      {"65535", 65535},
      {"65536", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {" \n\t ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"-8770", std::nullopt},
      {"++8770", std::nullopt},
      {"+ 8770", std::nullopt},
      {"8770abc", std::nullopt},
      {"87 70", std::nullopt},
      {"8770\n8771", std::nullopt},
      {"0x223a", std::nullopt},
      {"8770.0", std::nullopt},
      {"\xef\xbb\xbf"
       "8770",
       std::nullopt},                      // a byte-order mark is not white space
      {"\xd9\xa8\xd9\xa7", std::nullopt},  // Arabic-Indic digits are not ASCII digits
  };
  for (const auto& c : cases) {
    // The quoted text is printed with a failure, so the case that broke can be found.
    EXPECT_EQ(parse_saved_port(c.text), c.port) << '"' << c.text << '"';
  }
}

TEST(EngineAddressTest, PortAndStartInDecimal) {
  // The address is the loopback host, then the port and the start time as a query, both in plain
  // decimal without padding.
  EXPECT_EQ(engine_address(8765, 1765432109876), "http://127.0.0.1:8765/?start=1765432109876");
  EXPECT_EQ(engine_address(8774, 0), "http://127.0.0.1:8774/?start=0");
}

TEST(StartTimeTest, WholeMillisecondsSince1970AndZeroBefore) {
  using std::chrono::nanoseconds;
  using std::chrono::system_clock;
  // Builds a system clock duration from a count of nanoseconds since the epoch, so each case names
  // an exact instant.
  auto at = [](int64_t ns) {
    return std::chrono::duration_cast<system_clock::duration>(nanoseconds(ns));
  };
  EXPECT_EQ(unix_millis(at(0)), 0u);
  EXPECT_EQ(unix_millis(at(999'999)), 0u);
  // Sub-millisecond parts are dropped, not rounded: 1'765'432'109'876'999'999 ns becomes
  // 1'765'432'109'876 ms.
  EXPECT_EQ(unix_millis(at(1'765'432'109'876'999'999)), 1'765'432'109'876u);
  // Any instant before the epoch, even one nanosecond or a whole day before, gives 0 instead of a
  // negative count.
  EXPECT_EQ(unix_millis(at(-1)), 0u);
  EXPECT_EQ(unix_millis(at(-86'400'000'000'000)), 0u);
}

}  // namespace
}  // namespace halvane::supervisor
