/*
 * Checks that a compiled glob must match the whole label, case-sensitively, with forward and back
 * slashes treated as the same character. The "*" wildcard matches an empty run and crosses
 * slashes, "?" matches exactly one character, and a class may be negated with "!" or hold ranges.
 * A bad pattern fails to compile, and its error gives the zero-based position of the offending
 * character: for "ma[in", position 2 is the "[".
 */
#include "framework/glob.h"

#include <gtest/gtest.h>

namespace halvane::framework {
namespace {

TEST(Glob, MatchesWholeLabelsExactlyWithSlashesAlike) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  const Case cases[] = {
      {"main", "main", true},     {"main", "Main", false},
      {"main", "main ", false},   {"main", "mai", false},
      {"main", "xmain", false},   {"main", "", false},
      {"a/b", "a\\b", true},      {"a\\b", "a/b", true},
      {"a/b", "a|b", false},      {"*", "", true},
      {"*", "any/thing", true},   {"m*n", "main", true},
      {"m*n", "mains", false},    {"*in", "main", true},
      {"m?in", "main", true},     {"m?in", "min", false},
      {"[lm]ain", "main", true},  {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},     {"[a-c]x", "dx", false},
      {"[/]x", "\\x", true},      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false}, {"**", "x", true},
  };
  for (const Case& c : cases) {
    auto g = compile_glob(c.pattern);
    ASSERT_TRUE(g.ok()) << c.pattern;
    EXPECT_EQ(g->matches(c.label), c.matches) << c.pattern << " vs " << c.label;
  }
}

TEST(Glob, ErrorsNameThePosition) {
  EXPECT_EQ(compile_glob("ma[in").error().text,
            "error parsing glob 'ma[in': unclosed character class at position 2");
  EXPECT_EQ(compile_glob("ma]in").error().text,
            "error parsing glob 'ma]in': unopened character class at position 2");
  EXPECT_EQ(compile_glob("[z-a]").error().text,
            "error parsing glob '[z-a]': invalid range at position 1");
}

}  // namespace
}  // namespace halvane::framework
