/*
 * Tests js_string_literal in three ways. A fixed table compares its exact output bytes, as hex,
 * with expected literals. Two inputs that are not valid UTF-8 check that the output still comes
 * out as one literal. A bulk check writes the table plus 4000 random texts to a file and has a
 * Node script judge each literal against the text without its carriage returns.
 */
#include "supervisor/script_literal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "support/text_cases.h"

namespace halvane::supervisor {
namespace {

using test::from_hex;
using test::to_hex;
using test::utf8;

// Pairs an input with its expected literal bytes written as hex, so control and non-ASCII bytes
// compare and print readably.
struct Case {
  std::string in;
  std::string literal_hex;
};

// Built once as a function-local static; both the exact-output test and the Node test read it.
const std::vector<Case>& table() {
  static const std::vector<Case> cases = {
      {"", "2222"},
      {"\r\r\r", "2222"},
      {"a\"b\\c", "22615c22625c5c6322"},
      {"a\r\nb", "22615c6e6222"},
      {"a\rb", "22616222"},
      {"a\tb", "22615c75303030396222"},
      {"\x1b", "225c753030316222"},
      {std::string(1, '\0'), "225c753030303022"},
      {"\b\f\v", "225c75303030385c75303030635c753030306222"},
      {"\xE2\x80\xA8", "225c753230323822"},
      {"\xE2\x80\xA9", "225c753230323922"},
      {"\xC2\x85", "22c28522"},
      {"\x7f", "227f22"},
      {"C:\\", "22433a5c5c22"},
      {"it's", "226974277322"},
      {"<a/>", "223c612f3e22"},
      {"\xF0\x9F\x98\x80", "22f09f988022"},
      {"\xEF\xBB\xBF\xE2\x80\xA7\xE2\x80\xAA", "22efbbbfe280a7e280aa22"},
  };
  return cases;
}

TEST(JsStringLiteral, EscapesExactlyAsTabled) {
  for (const auto& c : table()) {
    // The failure message shows the input in hex as well, since many inputs are unprintable.
    EXPECT_EQ(to_hex(js_string_literal(c.in)), c.literal_hex) << to_hex(c.in);
  }
}

// Only U+2028/U+2029 start with E2 80 A8/A9; a neighbour or a cut-off
// sequence is copied, and bad input never escapes the quotes.
TEST(JsStringLiteral, InvalidInputStillGivesOneValidLiteral) {
  EXPECT_EQ(to_hex(js_string_literal("\xE2\x80")), "22efbfbd22");
  EXPECT_EQ(to_hex(js_string_literal("\xFF\"")), "22efbfbd5c2222");
}

// Gives the value each literal must evaluate to in the Node check, so every carriage return is
// expected to vanish.
std::string without_cr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

// Builds 0 to 39 code points, each drawn from one of five sources picked by rng() % 5. Case 3
// gives 0x10000 plus up to 0xFFFFF, so 0x10000 to 0x10FFFF.
std::string random_text(std::mt19937& rng) {
  static const uint32_t special[] = {0x00,   0x08,   0x09,    0x0A,     0x0B, 0x0C,   0x0D,
                                     0x1B,   0x1F,   0x20,    0x22,     0x27, 0x2F,   0x3C,
                                     0x5C,   0x60,   0x7F,    0x85,     0xA0, 0x2028, 0x2029,
                                     0xFEFF, 0xFFFF, 0x1F600, 0x10FFFF, 0x24, 0x7B,   0x7D};
  std::string s;
  const int len = static_cast<int>(rng() % 40);
  for (int i = 0; i < len; ++i) {
    uint32_t cp;
    switch (rng() % 5) {
      case 0:
        cp = special[rng() % (sizeof special / sizeof special[0])];
        break;
      case 1:
        cp = rng() % 0x80;
        break;
      case 2:
        cp = rng() % 0x10000;
        break;
      case 3:
        cp = 0x10000 + rng() % 0x100000;
        break;
      default:
        cp = rng() % 0x110000;
        break;
    }
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;  // not a scalar value
    s += utf8(cp);
  }
  return s;
}

// A real JavaScript engine parses every literal, in the statement the page
// scripts use, to the text without its carriage returns.
TEST(JsStringLiteral, EvaluatesToTheTextWithoutCarriageReturnsInNode) {
  std::vector<std::string> inputs;
  for (const auto& c : table()) inputs.push_back(c.in);
  std::mt19937 rng(test::test_seed());
  for (int i = 0; i < 4000; ++i) inputs.push_back(random_text(rng));

  test::TempDir dir;
  std::ostringstream file;
  for (const auto& in : inputs) {
    // Writes one line per input: the literal and the expected text, both as hex and separated by a
    // space, so newlines or spaces inside an input cannot break the line format.
    file << to_hex(js_string_literal(in)) << ' ' << to_hex(without_cr(in)) << '\n';
  }
  test::write_bytes(dir.path() / "cases", file.str());
  // Reads the script's output as one verdict line per input, in input order.
  std::istringstream verdicts(test::run_node("string_literals.js", dir.path() / "cases"));
  std::string verdict;
  for (const auto& in : inputs) {
    // Stops at the first missing line, because any later verdict would be paired with the wrong
    // input.
    ASSERT_TRUE(std::getline(verdicts, verdict));
    EXPECT_EQ(verdict, "ok") << "input " << to_hex(in);
  }
}

}  // namespace
}  // namespace halvane::supervisor
