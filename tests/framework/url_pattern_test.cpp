// URL patterns decide as the reference implementation of the URL Pattern
// standard (urlpattern-polyfill from npm) decides.
#include "framework/url_pattern.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/child_process.h"
#include "support/files.h"
#include "url_cases.h"

namespace halvane::framework {
namespace {

using halvane::test::json_string;
using halvane::test::run_command;
using halvane::test::source_path;

std::vector<std::string> engine_patterns() {
  std::vector<std::string> p;
  for (int port = 8765; port <= 8774; ++port) {
    p.push_back("http://127.0.0.1:" + std::to_string(port) + "/*");
  }
  return p;
}

const std::vector<std::string> kPageUrls = {
    "http://127.0.0.1:8765/",
    "http://127.0.0.1:8765/?start=1700000000000",
    "http://127.0.0.1:8770/a/b/c.html",
    "http://127.0.0.1:8774/settings/cameras?tab=2#top",
    "http://127.0.0.1:8774",
    "http://127.0.0.1:8764/",
    "http://127.0.0.1:8775/",
    "https://127.0.0.1:8765/",
    "ws://127.0.0.1:8765/",
    "http://localhost:8765/",
    "http://[::1]:8765/",
    "http://[::ffff:127.0.0.1]:8765/",
    "http://0x7f.1:8765/",
    "http://2130706433:8766/",
    "http://0177.0.0.1:8767/",
    "http://127.1:8768/",
    "http://127.0.0.1.:8769/",
    "http://127.0.0.1.evil.example:8765/",
    "http://evil.example/127.0.0.1:8765/",
    "http://evil@127.0.0.1:8765/",
    "http://user:secret@127.0.0.1:8765/",
    "http://127.0.0.1:8765@evil.example/",
    "http://127.0.0.1:8765%40evil.example/",
    "HTTP://127.0.0.1:8765/",
    "http://127.0.0.1:08765/",
    "http://127.0.0.1:008766/x",
    "http://%31%32%37.0.0.1:8765/",
    "http://127.0.0.1%2E:8765/",
    "http://127.0.0.1:8765\\admin",
    "http:127.0.0.1:8765/",
    "http://127.0.0.2:8765/",
    "http://0.0.0.0:8765/",
    "http://127.0.0.1:80/",
    "http://127.0.0.1/",
    "halvane://localhost/index.html",
    "halvane://127.0.0.1:8765/",
    "about:blank",
    "data:text/html,x",
    "not a url",
};

std::vector<std::string> split_lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// The reference's decisions: one row per URL, one column per pattern.
std::vector<std::string> reference_matches(const std::vector<std::string>& patterns,
                                           const std::vector<std::string>& urls) {
  std::string input = "{\"patterns\":[";
  for (size_t i = 0; i < patterns.size(); ++i) {
    if (i) input += ',';
    input += json_string(patterns[i]);
  }
  input += "]}\n";
  for (const std::string& u : urls) input += json_string(u) + "\n";
  test::TempDir dir;
  std::string file = (dir / "cases").string();
  test::write_bytes(file, input);
  auto r = run_command(std::string(HALVANE_NODE) + " " +
                       source_path("tests/js/urlpattern_reference.js") + " " + file + " 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.out << "\n(run scripts/npm-deps.sh to install the reference)";
  return split_lines(r.out);
}

void expect_same_decisions(const std::vector<std::string>& patterns,
                           const std::vector<std::string>& urls) {
  std::vector<UrlPattern> compiled;
  for (const std::string& p : patterns) {
    auto c = compile_url_pattern(p);
    ASSERT_TRUE(c.ok()) << p << ": " << c.error().text;
    compiled.push_back(std::move(c.value()));
  }
  auto ref = reference_matches(patterns, urls);
  ASSERT_EQ(ref.size(), urls.size());
  int matched = 0;
  for (size_t u = 0; u < urls.size(); ++u) {
    std::string ours;
    for (const UrlPattern& p : compiled) ours += p.matches(urls[u]) ? '1' : '0';
    matched += ours.find('1') != std::string::npos;
    EXPECT_EQ(ours, ref[u]) << "URL: " << urls[u];
  }
  EXPECT_GT(matched, 0);  // the table is not all refusals
}

TEST(UrlPattern, EngineOriginsDecideAsTheReferenceImplementation) {
  std::vector<std::string> urls = kPageUrls;
  // Random URLs rarely hit an engine origin; pin most of them to one.
  for (std::string u : halvane::test::random_urls(1500)) {
    urls.push_back(u);
    for (const char* from : {"127.1", "0x7f.1", "h"}) {
      if (size_t at = u.find(from); at != std::string::npos) {
        urls.push_back(u.replace(at, std::string(from).size(), "127.0.0.1:8766"));
        break;
      }
    }
  }
  expect_same_decisions(engine_patterns(), urls);
}

TEST(UrlPattern, CanonicalisedFixedTextDecidesAsTheReferenceImplementation) {
  // Default port, upper case, IPv4 number forms and wildcards in the pattern
  // itself.
  expect_same_decisions(
      {"http://127.0.0.1:80/*", "HTTP://LOCALHOST:8765/*", "http://0x7f.1:8765/*",
       "http://*.example:8765/*", "http://127.0.0.1:876*/*", "http://127.0.0.1:8765/a b/*",
       "*://127.0.0.1:8765/*", "http://u@127.0.0.1:8765/*", "http://u:1@127.0.0.1:8765/*",
       "http://127.0.0.1:8765/x?y#z"},
      {"http://127.0.0.1/", "http://localhost:8765/", "http://127.0.0.1:8765/q",
       "http://a.example:8765/", "http://example:8765/", "http://127.0.0.1:8766/",
       "http://127.0.0.1:8765/a%20b/c", "https://127.0.0.1:8765/", "http://u:p@127.0.0.1:8765/",
       "http://u@127.0.0.1:8765/", "http://[0::1]:8765/", "http://127.0.0.1:8765/x?y#z",
       "http://127.0.0.1:8765/x?y"});
}

TEST(UrlPattern, ComponentsOfAnEngineOrigin) {
  auto p = compile_url_pattern("http://127.0.0.1:8765/*");
  ASSERT_TRUE(p.ok());
  const char* expected[] = {"http", "*", "*", "127.0.0.1", "8765", "/*", "*", "*"};
  for (int c = 0; c < UrlPattern::kComponents; ++c) {
    EXPECT_EQ(p->component(UrlPattern::Component(c)).text(), expected[c]) << c;
  }
}

TEST(UrlPattern, MissingOrEmptyPathQueryAndFragmentAreWildcards) {
  for (const char* text :
       {"http://127.0.0.1:8765", "http://127.0.0.1:8765/", "http://127.0.0.1:8765/?#"}) {
    auto p = compile_url_pattern(text);
    ASSERT_TRUE(p.ok()) << text;
    EXPECT_TRUE(p->matches("http://127.0.0.1:8765/deep/page?x=1#y")) << text;
    EXPECT_FALSE(p->matches("http://127.0.0.1:8766/")) << text;
  }
}

TEST(UrlPattern, UnsupportedSyntaxIsAClearCompileError) {
  struct Case {
    const char* pattern;
    const char* message;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8765/cams/:id",
       "unsupported URL pattern syntax: named group ':id' at position 27"},
      {"http://127.0.0.1:8765/(\\d+)",
       "unsupported URL pattern syntax: regular expression group at position 22"},
      {"http://127.0.0.1:8765/{a}?", "unsupported URL pattern syntax: group at position 22"},
      {"http://127.0.0.1:8765/a*?", "unsupported URL pattern syntax: modifier '?' at position 24"},
      {"http://127.0.0.1:8765/a\\*", "unsupported URL pattern syntax: escape at position 23"},
      {"/relative/*", "invalid URL pattern: missing '://' (relative patterns are not supported)"},
      {"http://127.0.0.1:87x5/*", "invalid URL pattern: port '87x5' is not a number"},
      {"http://127.0.0.1:99999/*", "invalid URL pattern: port out of range"},
      {"http://:8765/*", "invalid URL pattern: empty hostname"},
      {"http://1.2.3.4.5/*",
       "invalid URL pattern: hostname: invalid URL: IPv4 address with too many parts"},
      {"http://u:p@127.0.0.1:8765/*",
       "unsupported URL pattern syntax: named group ':p' at position 8"},
      {"http://[::1]:8765/*",
       "unsupported URL pattern syntax: ':' without a group name at position 8"},
      {"http://h/../*", "unsupported URL pattern syntax: dot segment in pathname at position 9"},
  };
  for (const Case& c : cases) {
    auto p = compile_url_pattern(c.pattern);
    ASSERT_FALSE(p.ok()) << c.pattern;
    EXPECT_EQ(p.error().text, c.message) << c.pattern;
  }
}

}  // namespace
}  // namespace halvane::framework
