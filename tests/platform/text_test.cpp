/*
 * Tests the lossy text conversions: bytes that are not well-formed UTF-8 become U+FFFD, one per
 * maximal ill-formed subpart, and valid text passes through untouched. Fixed cases pin the edge
 * cases and check that `is_utf8` agrees with them. Random inputs are compared with a WHATWG
 * decoder run under Node. UTF-16 with unpaired surrogates and raw path bytes go through the same
 * replacement.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "support/text_cases.h"

namespace halvane::platform {
namespace {

using test::from_hex;
using test::to_hex;

// U+FFFD, the replacement character, in UTF-8.
constexpr std::string_view kFffd = "\xEF\xBF\xBD";

struct LossyCase {
  const char* name;
  std::string in;
  std::string out;
};

// `n` replacement characters in a row.
std::string r(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

// A valid prefix counts as one subpart: E2 82 then "a" gives one U+FFFD. A byte that can start
// nothing is its own subpart: C0 AF gives two.
TEST(Utf8Lossy, SubstitutesMaximalSubparts) {
  const LossyCase cases[] = {
      {"empty", "", ""},
      {"ascii with controls", std::string("a\0\x7f\r\n", 5), std::string("a\0\x7f\r\n", 5)},
      {"valid multibyte and bom", "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xEF\xBB\xBF\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone FF", "\xFF", r(1)},
      {"incomplete three-byte at end", "ab\xE2\x82", "ab" + r(1)},
      {"incomplete then ascii",
       "\xE2\x82"
       "a",
       r(1) + "a"},
      {"stray continuations each replaced", "\x80\xBF", r(2)},
      {"overlong C0 C1", "\xC0\xAF\xC1\xBF", r(4)},
      {"overlong E0 80", "\xE0\x80\xAF", r(3)},
      {"surrogate ED A0 80", "\xED\xA0\x80", r(3)},
      {"ED 9F BF is valid", "\xED\x9F\xBF", "\xED\x9F\xBF"},
      {"above U+10FFFF F4 90", "\xF4\x90\x80\x80", r(4)},
      {"F5 and up never start", "\xF5\x80\xF8\xFE", r(4)},
      {"three of four then ascii",
       "\xF0\x9F\x98"
       "x",
       r(1) + "x"},
      {"truncated before new lead", "\xF0\x9F\xE2\x82\xAC", r(1) + "\xE2\x82\xAC"},
      {"unicode table 3-8 example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       std::string("a").append(r(3)) + "b" + r(1) + "c" + r(2) + "d"},
      {"lf never swallowed", "\xE2\n\xC3", r(1) + "\n" + r(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_hex(utf8_lossy(c.in)), to_hex(c.out)) << c.name;
    // Input is valid exactly when the lossy pass leaves it unchanged.
    EXPECT_EQ(is_utf8(c.in), c.in == c.out) << c.name;
  }
}

// Random byte strings, biased towards the bytes where decoders disagree,
// checked against the WHATWG decoder of a real JavaScript engine.
TEST(Utf8Lossy, MatchesWhatwgDecoderOnRandomBytes) {
  std::mt19937 rng(test::test_seed());
  const uint8_t interesting[] = {0x00, 0x0A, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF,
                                 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::vector<std::string> inputs;
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    // Lengths run from 0 to 23 bytes, so the empty string is among the inputs.
    const int len = static_cast<int>(rng() % 24);
    for (int j = 0; j < len; ++j) {
      // Half of the bytes come from the table of boundary bytes, the other half from all 256
      // values.
      s.push_back(static_cast<char>(rng() % 2 ? interesting[rng() % sizeof interesting]
                                              : static_cast<uint8_t>(rng())));
    }
    inputs.push_back(s);
  }
  test::TempDir dir;
  std::ostringstream file;
  // The leading 'x' keeps every line nonempty, even for an empty input, and the expected lines
  // carry it too.
  for (const auto& s : inputs) file << 'x' << to_hex(s) << '\n';
  test::write_bytes(dir.path() / "cases", file.str());

  std::istringstream expected(test::run_node("utf8_decode.js", dir.path() / "cases"));
  std::string line;
  for (const auto& s : inputs) {
    // Node prints one line per input in the same order, so a missing line means the two runs
    // disagree.
    ASSERT_TRUE(std::getline(expected, line));
    EXPECT_EQ(std::string("x").append(to_hex(utf8_lossy(s))), line) << "input " << to_hex(s);
  }
}

TEST(Utf16Lossy, PairsDecodeAndUnpairedSurrogatesBecomeReplacement) {
  struct Case {
    const char* name;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"empty", u"", ""},
      {"bmp", u"D:\\Apps\u00e9\u20ac", "D:\\Apps\xC3\xA9\xE2\x82\xAC"},
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"lone high",
       u"a\xD83D"
       "b",
       std::string("a").append(r(1)) + "b"},
      {"lone low", u"a\xDE00", std::string("a").append(r(1))},
      {"high at end", u"x\xD800", std::string("x").append(r(1))},
      {"low then high", u"\xDC00\xD800", r(2)},
      {"two highs then low", u"\xD800\xD800\xDC00", r(1) + "\xF0\x90\x80\x80"},
      {"nul and U+FFFF", std::u16string(u"\0\xFFFF", 2), std::string("\0\xEF\xBF\xBF", 4)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(utf16_lossy(c.in)), to_hex(c.out)) << c.name;
}

TEST(PathToText, IsLossyUtf8OfThePathBytes) {
  EXPECT_EQ(path_to_text(""), "");
  EXPECT_EQ(path_to_text("/home/\xC3\xA9/a\\b"), "/home/\xC3\xA9/a\\b");
  // FF is one subpart; E2 82 is cut off by '/', so it is a second one.
  EXPECT_EQ(to_hex(path_to_text("/tmp/\xFF\xE2\x82/x")), to_hex("/tmp/" + r(2) + "/x"));
}

}  // namespace
}  // namespace halvane::platform
