#include "url_cases.h"

#include <cstdio>

namespace halvane::test {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// URLs pieced together at random (fixed seed) from the parts that parsers
// get wrong: slashes, user info, number hosts, ports, dot segments, escapes.
std::vector<std::string> random_urls(size_t n) {
  const std::vector<std::string> schemes = {
      "http:", "https:", "HTTP:", "ws:", "foo:", "halvane:", "a+b.c-d:"};
  const std::vector<std::string> slashes = {"//", "/", "", "\\", "///", "/\\", "//\\"};
  const std::vector<std::string> infos = {"", "", "u@", "u:p@", ":@", "a@b@", "u%40:p@", " @", "@"};
  const std::vector<std::string> hosts = {"127.0.0.1",
                                          "0x7f.1",
                                          "0x7F.0.0.1",
                                          "017700000001",
                                          "127.1",
                                          "1.2.3",
                                          "256.1.1.1",
                                          "4294967295",
                                          "4294967296",
                                          "0x",
                                          "08",
                                          "1.0x",
                                          "a.b",
                                          "EXAMPLE.COM",
                                          "ex%41mple.com",
                                          "%31%32%37.1",
                                          "a..b",
                                          "localhost.",
                                          ".",
                                          "..",
                                          "[::1]",
                                          "[::FFFF:1.2.3.4]",
                                          "[1:2::]",
                                          "[1::2:3:4:5:6:7]",
                                          "[::1",
                                          "a b",
                                          "a%25b",
                                          "",
                                          "h",
                                          "xn--ls8h",
                                          "a_b",
                                          "a!b",
                                          "0.0.0.0."};
  const std::vector<std::string> ports = {"",       "",       ":",      ":0",  ":80", ":443",
                                          ":08765", ":65535", ":65536", ":8a", ": 1"};
  const std::vector<std::string> paths = {"",          "/",          "/a/b", "/a/../b", "/./a",
                                          "/%2e%2E/x", "/a/.%2e",    "/a b", "/\"<>",   "/a/.",
                                          "/a/..",     "\\x\\..\\y", "/%zz", "//x",     "/a?"};
  const std::vector<std::string> queries = {"", "", "?", "?a=b c", "?'\"#", "?%00", "?\\"};
  const std::vector<std::string> frags = {"", "", "#", "#a b`", "#x#y", "#\u00e9"};
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return v[state % v.size()];
  };
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(pick(schemes) + pick(slashes) + pick(infos) + pick(hosts) + pick(ports) +
                  pick(paths) + pick(queries) + pick(frags));
  }
  return out;
}

}  // namespace halvane::test
