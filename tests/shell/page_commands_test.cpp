// The page commands "notify" and "autostart" called from real pages in the
// program's window: from its local page, where they are answered, and from a
// page of the engine, where the access rules refuse them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"
#include "support/desktop_session.h"

namespace halvane::test {
namespace {

// Runs every case in order, then hands the outcomes over: through the
// "report" command on the local page, by a request to its own origin on an
// engine page (which may call no command of ours).
const char* const kScript = R"JS((function () {
  if (window.__cases_ran || !window.__HALVANE__) return;
  window.__cases_ran = true;
  var invoke = window.__HALVANE__.core.invoke;
  var cases = [
    ['notify', {title: 'T', body: 'B'}],
    ['notify', {title: '', body: ''}],
    ['notify', {title: 'x', body: 'y', extra: 1}],
    ['notify', {body: 'B'}],
    ['notify', {title: 'T'}],
    ['notify', {title: null, body: 'B'}],
    ['notify', {title: 5, body: 'B'}],
    ['notify', {Title: 'T', body: 'B'}],
    ['notify', ['T', 'B']],
    ['notify', 'T'],
    ['notify', new Uint8Array([123, 125])],
    ['Notify', {title: 'T', body: 'B'}],
    ['autostart', {}],
    ['autostart', {enable: true}],
    ['autostart', {enable: null}],
    ['autostart', [false]],
    ['autostart', {enable: 'true'}],
    ['autostart', {enable: 1}],
    ['autostart', new Uint8Array([1])],
    ['autostart', {enable: false}],
    ['notify', {title: 'a\u0000b', body: 'B'}],
    ['notify', {title: 'T', body: 'B\u0000'}]
  ];
  var results = [];
  var chain = Promise.resolve();
  cases.forEach(function (c) {
    chain = chain.then(function () {
      return invoke(c[0], c[1]).then(function (v) { results.push({ok: v}); },
                                     function (e) { results.push({err: String(e)}); });
    });
  });
  chain.then(function () {
    var page = location.protocol === 'http:' ? 'engine' : 'local';
    var report = {page: page, results: results};
    if (page === 'engine') {
      fetch('/report?' + encodeURIComponent(JSON.stringify(report)));
    } else {
      invoke('report', report);
    }
  });
})();)JS";

// Checks one case's outcome: it must be an error whose text names the argument in backticks and
// names the command; the ASSERT leaves only this helper, so the calling test goes on with its
// other cases.
void expect_arg_error(const Json& result, const std::string& key, const std::string& command) {
  ASSERT_TRUE(result.contains("err")) << result.dump();
  std::string err = result["err"];
  EXPECT_NE(err.find("`" + key + "`"), std::string::npos) << err;
  EXPECT_NE(err.find(command), std::string::npos) << err;
}

TEST(PageCommands, LocalPageIsAnswered) {
  DesktopSession s;
  // A later start: the host's own folder holds no site template.
  std::filesystem::create_directories(s.data_dir());
  write_bytes(s.data_dir() / "site.yaml", "# test\n");
  write_bytes(s.data_dir() / "autostart_set", "1");  // no one-time switch-on
  // Starts the page host with kScript, which runs all 22 cases in order on the local page and
  // prints its outcomes as a "REPORT" line on the host's output.
  Proc host = s.start({"--script", kScript}, {}, HALVANE_PAGE_HOST);
  std::string report;
  // The lambda stores each poll's result in report, so the last non-empty one is the one parsed
  // below.
  ASSERT_TRUE(eventually([&] { return !(report = page_report(host.output)).empty(); }))
      << read_bytes(host.output);
  Json r = Json::parse(report);
  ASSERT_EQ(r["page"], "local");
  const Json& res = r["results"];
  ASSERT_EQ(res.size(), 22u) << res.dump();

  // Cases 0 to 2 succeed with null; case 2 shows that an extra key beside title and body is
  // ignored.
  for (int i : {0, 1, 2}) EXPECT_EQ(res[i], Json({{"ok", nullptr}})) << i;
  // A missing, null, numeric or wrongly cased title is blamed on `title`, and so is an argument
  // that is an array, a string or raw bytes; each of these fails before body is looked at.
  for (int i : {3, 5, 6, 7, 8, 9, 10}) expect_arg_error(res[i], "title", "notify");
  expect_arg_error(res[4], "body", "notify");
  EXPECT_NE(res[10]["err"].get<std::string>().find("raw bytes"), std::string::npos);
  // Command names are matched exactly: "Notify" is not found at all.
  EXPECT_EQ(res[11], Json({{"err", "Command Notify not found"}}));

  // Case 12 has no enable and answers false, the state before anything switched it on; case 13
  // turns it on, and cases 14 and 15 then answer true as well.
  EXPECT_EQ(res[12], Json({{"ok", false}}));
  EXPECT_EQ(res[13], Json({{"ok", true}}));
  EXPECT_EQ(res[14], Json({{"ok", true}}));
  EXPECT_EQ(res[15], Json({{"ok", true}}));
  // A string, a number or raw bytes for enable are refused, while null and an array were answered
  // above.
  for (int i : {16, 17, 18}) expect_arg_error(res[i], "enable", "autostart");
  EXPECT_NE(res[18]["err"].get<std::string>().find("raw bytes"), std::string::npos);
  // Case 19 switches autostart off again, so no desktop entry is left behind.
  EXPECT_EQ(res[19], Json({{"ok", false}}));
  EXPECT_FALSE(std::filesystem::exists(s.autostart_entry()));
  // A NUL would cut the text short on its way to the desktop: refused.
  expect_arg_error(res[20], "title", "notify");
  expect_arg_error(res[21], "body", "notify");
  EXPECT_NE(res[21]["err"].get<std::string>().find("NUL"), std::string::npos);

  // Only cases 0, 1 and 2 reached the notification service, in that order.
  auto shown = s.records("notify");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0]["title"], "T");
  EXPECT_EQ(shown[0]["body"], "B");
  EXPECT_EQ(shown[1]["title"], "");
  EXPECT_EQ(shown[1]["body"], "");
  EXPECT_EQ(shown[2]["title"], "x");
}

TEST(PageCommands, NotificationServiceFailureIsTheAnswer) {
  // With the service set to fail, the first case ("T"/"B") comes back as an error that carries the
  // service's own refusal text.
  DesktopSession s({.fail_notify = true});
  std::filesystem::create_directories(s.data_dir());
  write_bytes(s.data_dir() / "site.yaml", "# test\n");
  write_bytes(s.data_dir() / "autostart_set", "1");  // no one-time switch-on
  Proc host = s.start({"--script", kScript}, {}, HALVANE_PAGE_HOST);
  std::string report;
  ASSERT_TRUE(eventually([&] { return !(report = page_report(host.output)).empty(); }));
  Json r = Json::parse(report);
  std::string err = r["results"][0].value("err", "");
  EXPECT_NE(err.find("the test server refuses notifications"), std::string::npos) << err;
}

// An engine that answers healthy on 8765 and records what pages send back.
class FakeEnginePage {
 public:
  // Listens on loopback port 8765 with a backlog of 16; SO_REUSEADDR lets a following test bind it
  // again at once.
  FakeEnginePage() {
    fd_.reset(::socket(AF_INET, SOCK_STREAM, 0));
    int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8765);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd_.get(), 16)) {
      throw std::runtime_error("port 8765 is taken");
    }
    // The serving thread starts only after the socket is bound and listening, so serve never sees
    // an unusable descriptor.
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeEnginePage() {
    ::shutdown(fd_.get(), SHUT_RDWR);  // wakes the accept
    thread_.join();
  }
  std::string report() {
    std::lock_guard<std::mutex> lock(mutex_);
    return report_;
  }

 private:
  // Serves one request per connection and closes it when conn leaves scope.
  void serve() {
    for (;;) {
      platform::UniqueFd conn(::accept(fd_.get(), nullptr, nullptr));
      if (!conn) return;
      const int c = conn.get();
      std::string req;
      char buf[4096];
      // Reads until the end of the headers, or until the peer closes or recv fails, leaving a
      // partial request.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Anything that does not begin with "GET " is dropped unanswered.
      if (req.rfind("GET ", 0) != 0) continue;  // a probe that sent nothing, say
      // The target lies between "GET " and the next space: "GET /api/health HTTP/1.1" gives
      // "/api/health".
      std::string target = req.substr(4, req.find(' ', 4) - 4);
      std::string body;
      std::string type = "text/html";
      if (target == "/api/health") {
        type = "application/json";
        body = R"({"ok":true,"version":"test","site":"test"})";
      } else if (target.rfind("/report?", 0) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        report_ = decode(target.substr(8));
      } else {
        body = "<!doctype html><title>engine</title><p>engine page</p>";
      }
      // Each answer is HTTP/1.0 with Connection: close, matching the one request per connection;
      // MSG_NOSIGNAL keeps a peer that already left from raising SIGPIPE.
      std::string out = "HTTP/1.0 200 OK\r\nContent-Type: " + type +
                        "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n\r\n" + body;
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }
  // Percent-decodes a query: "%7B%7D" gives "{}". A '%' without two characters after it is copied
  // as it stands, and '+' is not turned into a space.
  static std::string decode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%' && i + 2 < s.size()) {
        out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }
  platform::UniqueFd fd_;
  std::thread thread_;
  std::mutex mutex_;
  std::string report_;
};

// The same script on an engine page: the window leaves the local page for the healthy fake engine,
// whose page may call none of our commands.
TEST(PageCommands, EnginePageIsRefusedBoth) {
  DesktopSession s;
  FakeEnginePage engine;
  std::filesystem::create_directories(s.data_dir());
  write_bytes(s.data_dir() / "site.yaml", "# test\n");
  write_bytes(s.data_dir() / "autostart_set", "1");  // no one-time switch-on
  Proc host = s.start({"--script", kScript}, {}, HALVANE_PAGE_HOST);
  std::string report;
  ASSERT_TRUE(eventually([&] { return !(report = engine.report()).empty(); }))
      << read_bytes(host.output);
  Json r = Json::parse(report);
  ASSERT_EQ(r["page"], "engine");
  // Every case, "Notify" included, is refused by the access rules, and no handler is consulted.
  for (const auto& res : r["results"]) {
    ASSERT_TRUE(res.contains("err")) << res.dump();
    std::string err = res["err"];
    EXPECT_TRUE(err == "Command notify not allowed by ACL" ||
                err == "Command autostart not allowed by ACL" ||
                err == "Command Notify not allowed by ACL")
        << err;
  }
  // Nothing reached the desktop or the autostart entry, and no "REPORT" line was printed, since
  // the engine page sent its outcomes by fetch instead.
  EXPECT_TRUE(s.records("notify").empty());
  EXPECT_FALSE(std::filesystem::exists(s.autostart_entry()));
  EXPECT_TRUE(page_report(host.output).empty());
}

}  // namespace
}  // namespace halvane::test
