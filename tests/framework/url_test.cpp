// Page URLs are parsed as a browser parses them: checked case by case
// against the WHATWG URL parser of Node.js.
#include "framework/url.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/child_process.h"
#include "support/files.h"
#include "url_cases.h"

namespace halvane::framework {
namespace {

using halvane::test::json_string;
using halvane::test::random_urls;
using halvane::test::run_command;
using halvane::test::source_path;

const std::vector<std::string> kUrls = {
    // Engine pages and their look-alikes.
    "http://127.0.0.1:8765/",
    "http://127.0.0.1:8765/?start=1700000000000",
    "http://127.0.0.1:8774/settings/cameras?tab=2#top",
    "http://127.0.0.1:8775/",
    "https://127.0.0.1:8765/",
    "http://localhost:8765/",
    "http://[::1]:8765/",
    "http://0x7f.1:8765/",
    "http://0x7f000001:8765/",
    "http://2130706433:8765/",
    "http://0177.0.0.1:8765/",
    "http://127.1:8765/",
    "http://127.0.0.1.:8765/",
    "http://127.0.0.1.evil.example:8765/",
    "http://evil@127.0.0.1:8765/",
    "http://127.0.0.1:8765@evil.example/",
    "http://user:pa:ss@127.0.0.1:8765/",
    "http://a@b@127.0.0.1:8765/",
    "HTTP://127.0.0.1:8765/",
    "http://EXAMPLE.com:8765/",
    "http://127.0.0.1:08765/",
    "http://127.0.0.1:80/",
    "https://127.0.0.1:443/x",
    "ws://h:80/",
    "wss://h:443/",
    "ftp://h:21/",
    "http://%31%32%37.0.0.1:8765/",
    "http://127.0.0.1%2e:8765/",
    "http://ex%41mple.com/",
    "http://127.0.0.1:8765\\x\\y",
    "http:127.0.0.1:8765/",
    "http:///127.0.0.1:8765/",
    "  http://127.0.0.1:8765/ \t",
    "ht\ntp://127.0.0.1:87\t65/",
    // Paths, queries and fragments.
    "http://h/a/./b/../c",
    "http://h/a/%2e%2E/b",
    "http://h/a/..",
    "http://h/a/.",
    "http://h/ a\"<>`{}^|",
    "http://h/?q= \"<>'`",
    "http://h/#f \"<>'`{}",
    "http://h/p?#",
    "http://h/\xC3\xA9?\xC3\xA9#\xC3\xA9",
    "http://h/%zz%2",
    // Hosts that are refused or are numbers.
    "http://256.0.0.1/",
    "http://1.2.3.4.5/",
    "http://0x100000000/",
    "http://1.2.3.08/",
    "http://1.2.3.09a/",
    "http://foo.0x/",
    "http://foo.09/",
    "http://a b/",
    "http://a%20b/",
    "http://a<b/",
    "http://a%00b/",
    "http://[1:2:3:4:5:6:7:8]/",
    "http://[::ffff:127.0.0.1]/",
    "http://[0:0:0:0:0:0:0:1]/",
    "http://[1::2::3]/",
    "http://[1:0:0:2:0:0:0:3]/",
    "http://[::1.2.3]/",
    "http://[::1/",
    "http://[::]/",
    "http://h:65535/",
    "http://h:65536/",
    "http://h:8a/",
    "http://h:/",
    "http://:8765/",
    "http://user@/",
    "http://",
    // Other schemes.
    "halvane://localhost/index.html",
    "halvane://localhost",
    "halvane://LocalHost/",
    "halvane://localhost:1/x",
    "about:blank",
    "data:text/html,<p>hi</p>",
    "javascript:alert(1)",
    "foo://h/a/../b",
    "foo:/a/../b",
    "foo://h%20x/",
    "foo://[::1]/",
    "foo:",
    "1http://h/",
    "no scheme",
    "",
};

struct Fields {
  bool ok = false;
  std::string href, protocol, username, password, hostname, port, pathname, search, hash;
  bool operator==(const Fields&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Fields& f) {
  if (!f.ok) return o << "error";
  return o << f.href << " [" << f.protocol << "|" << f.username << "|" << f.password << "|"
           << f.hostname << "|" << f.port << "|" << f.pathname << "|" << f.search << "|" << f.hash
           << "]";
}

Fields ours(const std::string& input) {
  Fields f;
  auto u = parse_url(input);
  if (!u.ok()) return f;
  f.ok = true;
  f.href = u->href();
  f.protocol = u->scheme + ":";
  f.username = u->username;
  f.password = u->password;
  f.hostname = u->hostname();
  f.port = u->port_text();
  f.pathname = u->path;
  f.search = u->query && !u->query->empty() ? "?" + *u->query : "";
  f.hash = u->fragment && !u->fragment->empty() ? "#" + *u->fragment : "";
  return f;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

TEST(ParseUrl, AgreesWithTheWhatwgParserOfNode) {
  std::vector<std::string> urls = kUrls;
  for (std::string& u : random_urls(4000)) urls.push_back(std::move(u));
  std::string input;
  for (const std::string& u : urls) input += json_string(u) + "\n";
  test::TempDir dir;
  std::string file = (dir / "cases").string();
  test::write_bytes(file, input);
  auto r = run_command(std::string(HALVANE_NODE) + " " + source_path("tests/js/url_reference.js") +
                       " " + file + " 2>&1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto lines = split(r.out, '\n');
  ASSERT_GE(lines.size(), urls.size()) << r.out;
  int failures = 0;
  for (size_t i = 0; i < urls.size() && failures < 20; ++i) {
    Fields ref;
    auto cols = split(lines[i], '\t');
    if (cols[0] == "ok") {
      ASSERT_EQ(cols.size(), 10u) << lines[i];
      ref = Fields{true,    cols[1], cols[2], cols[3], cols[4],
                   cols[5], cols[6], cols[7], cols[8], cols[9]};
    }
    Fields got = ours(urls[i]);
    EXPECT_EQ(got, ref) << "URL: " << json_string(urls[i]);
    failures += !(got == ref);
  }
}

TEST(ParseUrl, RefusesWhatItDoesNotModelInsteadOfGuessing) {
  for (const char* u :
       {"file:///etc/passwd", "http://\xC3\xA9xample.com/", "http://xn--caf-dma\xC3\xA9/"}) {
    auto r = parse_url(u);
    ASSERT_FALSE(r.ok()) << u;
    EXPECT_EQ(r.error().text.rfind("invalid URL: ", 0), 0u) << r.error().text;
  }
}

}  // namespace
}  // namespace halvane::framework
