// The Windows command-line convention: what we write must split back, by the
// C runtime's rules, into exactly the program and arguments we started from.
#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>

namespace halvane::platform {
namespace {

// The C runtime's splitting of a command line (as CommandLineToArgvW does
// it): the program name up to the next quote or blank, then arguments with
// the backslash and quote rules.
std::vector<std::string> split_command_line(const std::string& line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  std::string program;
  // A quoted program name runs to the next quote with no escapes at all, so a quote can never
  // appear inside it.
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') program += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') program += line[i++];
  }
  out.push_back(program);
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size()) {
      char c = line[i];
      // n backslashes before a quote give n / 2 backslashes, and an odd n turns that quote into a
      // literal one; e.g. five backslashes and a quote give two backslashes and a quote, whereas
      // backslashes not before a quote stay as they are.
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') ++n, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(n, '\\');
        }
      } else if (c == '"') {
        // Inside quotes a doubled quote adds one literal quote and keeps the argument quoted.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else if (!quoted && (c == ' ' || c == '\t')) {
        break;
      } else {
        arg += c;
        ++i;
      }
    }
    out.push_back(arg);
  }
  return out;
}

// Arguments with no blank, tab or quote are written bare, an empty one as "", and a trailing
// backslash is doubled only when the argument is quoted.
TEST(WindowsCommandLineTest, QuotesAsTheConventionWants) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const Case cases[] = {
      {{"--site", "C:/Users/A B/site.yaml", "serve", "--port", "8765"},
       R"("C:\e.exe" --site "C:/Users/A B/site.yaml" serve --port 8765)"},
      {{""}, R"("C:\e.exe" "")"},
      {{"a\tb"}, "\"C:\\e.exe\" \"a\tb\""},
      {{R"(a"b)"}, R"("C:\e.exe" a\"b)"},
      {{R"(a\b)"}, R"("C:\e.exe" a\b)"},
      {{R"(a\\"b)"}, R"("C:\e.exe" a\\\\\"b)"},
      {{R"(C:\dir with space\)"}, R"("C:\e.exe" "C:\dir with space\\")"},
      {{R"(trailing\)"}, R"("C:\e.exe" trailing\)"},
      {{}, R"("C:\e.exe")"},
  };
  for (const auto& c : cases) {
    auto line = windows_command_line(R"(C:\e.exe)", c.args);
    ASSERT_TRUE(line.ok());
    EXPECT_EQ(*line, c.line);
  }
  // A quote in the program name is refused because the program part has no escape for it, and so
  // is a NUL inside an argument.
  EXPECT_FALSE(windows_command_line(R"(C:\a"b.exe)", {}).ok());
  EXPECT_FALSE(windows_command_line(R"(C:\e.exe)", {std::string("a\0b", 3)}).ok());
}

TEST(WindowsCommandLineTest, EveryArgumentSplitsBackUnchanged) {
  // The fixed seed makes every run test the same arguments.
  std::mt19937 rng(20261214);
  // Besides two plain letters, the alphabet holds only the characters the splitting rules treat
  // specially.
  const std::string alphabet = "ab \t\"\\";
  for (int round = 0; round < 5000; ++round) {
    // Up to 3 arguments per round, each of up to 6 characters, empty ones included.
    std::vector<std::string> args(rng() % 4);
    for (auto& a : args) {
      a.resize(rng() % 7);
      for (auto& ch : a) ch = alphabet[rng() % alphabet.size()];
    }
    const std::string program = R"(C:\Program Files\Halvane\engine\halvane-engine.exe)";
    auto line = windows_command_line(program, args);
    ASSERT_TRUE(line.ok());
    auto split = split_command_line(*line);
    std::vector<std::string> expected{program};
    expected.insert(expected.end(), args.begin(), args.end());
    ASSERT_EQ(split, expected) << *line;
  }
}

}  // namespace
}  // namespace halvane::platform
