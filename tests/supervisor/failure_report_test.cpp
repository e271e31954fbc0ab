// The two failure reports: the exact scripts, and what they write into a page
// when a real JavaScript engine runs them.
#include "supervisor/failure_report.h"

#include <gtest/gtest.h>

#include <thread>

#include "engine_fixture.h"
#include "report_check.h"

namespace halvane::supervisor {
namespace {

using halvane::test::EngineFixture;
using halvane::test::page_shows_report;
using halvane::test::ReportKind;
using halvane::test::write_bytes;

// Exact prefix of every startup report script. It restyles the existing msg element so its text
// wraps, aligns left and can be selected, then opens the double-quoted literal that the report
// text fills.
const std::string kStartupHead =
    "var m = document.getElementById('msg'); m.style.whiteSpace = 'pre-wrap'; "
    "m.style.textAlign = 'left'; m.style.userSelect = 'text'; m.textContent = \"";
// Exact prefix of every fatal report script. It replaces the whole body with a pre element that
// has id msg and role alert, darkens the page background, then opens the literal that receives the
// report text.
const std::string kFatalHead =
    "document.body.innerHTML = '<pre id=\"msg\" role=\"alert\" style=\"margin:24px;padding:20px;"
    "white-space:pre-wrap;user-select:text;font:13px/1.5 Segoe UI,sans-serif;background:#fff;"
    "color:#1d242a;border-radius:12px;border-left:4px solid #d92d20\"></pre>'; "
    "document.body.style.background = '#1d242a'; document.getElementById('msg').textContent = \"";

// Position 0 never exceeds the size, so this cannot throw; a string shorter than the prefix simply
// compares unequal.
bool starts_with(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

TEST(FailureReportTest, ScriptsFollowTheirTemplatesAndEndAtTheSemicolon) {
  EngineFixture world;
  write_bytes(world.log_path(), "one\ntwo\n");
  // The log's path as it stands in the script literal: its backslashes
  // escaped.
  std::string log;
  // Each backslash is doubled, so a path with backslashes matches its escaped form; a path without
  // any comes out unchanged.
  for (char c : world.log_path().string()) {
    if (c == '\\') log += '\\';
    log += c;
  }
  // The expected script is the head, then the sentence around the message, then an escaped newline
  // before the log path and two before the log lines. The written "one\ntwo\n" comes out as one,
  // escaped newline, two, with its final LF dropped, and the closing quote and semicolon end the
  // script.
  EXPECT_EQ(
      startup_error_script(*world.data_folder(), "The engine stopped (exit code: 1)."),
      kStartupHead +
          "Halvane could not start. The engine stopped (exit code: 1). Please restart the app "
          "or contact support.\\nLog: " +
          log + "\\n\\none\\ntwo\";");
  EXPECT_EQ(fatal_error_script(*world.data_folder(), "The engine stopped (exit code: 0)."),
            kFatalHead +
                "Halvane stopped. The engine stopped (exit code: 0). Please close and open the app "
                "again, or contact support.\\nLog: " +
                log + "\\n\\none\\ntwo\";");
}

// Runs each case through node and compares the text that lands in the page, for both report kinds.
TEST(FailureReportTest, PageShowsTheReportTextExactly) {
  struct Case {
    const char* name;
    std::optional<std::string> log;  // nullopt: no engine.log
    std::string message;
    std::string tail;  // as the page must show it
  };
  std::string long_log;
  std::string last_fifteen;
  for (int i = 1; i <= 40; ++i) {
    long_log += "line " + std::to_string(i) + "\r\n";
    if (i > 25) last_fifteen += "line " + std::to_string(i) + (i < 40 ? "\n" : "");
  }
  // An absent log and an empty log must both give an empty tail. The hostile case checks that
  // quotes, backslashes, markup, tab and multi-byte sequences reach the page as literal text.
  const Case cases[] = {
      {"no log", std::nullopt, "The engine did not answer within 3 minutes.", ""},
      {"empty log", "", "The engine could not be started (No such file or directory (os error 2)).",
       ""},
      {"long log with CR LF", long_log, "The engine stopped (exit code: 1).", last_fifteen},
      {"hostile text", "<b>bold</b> & \"quoted\" \\path\\ \xe2\x80\xa8 sep \xe2\x80\xa9 end\ttab\n",
       "Odd \"message\" with \\ back\rslash, <i>markup</i> & \xe2\x80\xa8\nnew line.",
       "<b>bold</b> & \"quoted\" \\path\\ \xe2\x80\xa8 sep \xe2\x80\xa9 end\ttab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EngineFixture world;
    if (c.log) write_bytes(world.log_path(), *c.log);
    std::string message_shown = c.message;
    // The expected message drops its CR; its LF stays.
    std::erase(message_shown, '\r');  // carriage returns vanish from the report
    std::string log = world.log_path().string();

    std::string startup = "Halvane could not start. " + message_shown +
                          " Please restart the app or contact support.\nLog: " + log + "\n\n" +
                          c.tail;
    EXPECT_TRUE(page_shows_report(startup_error_script(*world.data_folder(), c.message), startup,
                                  ReportKind::Startup));
    std::string fatal = "Halvane stopped. " + message_shown +
                        " Please close and open the app again, or contact support.\nLog: " + log +
                        "\n\n" + c.tail;
    EXPECT_TRUE(page_shows_report(fatal_error_script(*world.data_folder(), c.message), fatal,
                                  ReportKind::Fatal));
  }
}

// A folder name holding a byte that is not valid UTF-8. The report shows the replacement sequence
// in the path, yet the log is still read through the opened folder.
TEST(FailureReportTest, DataFolderThatIsNotUnicodeShowsReplacementAndStillReadsTheLog) {
  EngineFixture world;
  auto odd = world.root() / "data-\xff-folder";
  std::filesystem::create_directory(odd);
  write_bytes(odd / "engine.log", "last words\n");
  std::string expected =
      "Halvane could not start. M. Please restart the app or contact support.\nLog: " +
      world.root().string() + "/data-\xef\xbf\xbd-folder/engine.log\n\nlast words";
  EXPECT_TRUE(
      page_shows_report(startup_error_script(platform::Folder::open_private(odd).value(), "M."),
                        expected, ReportKind::Startup));
}

// Reports asked for from another thread are queued on the runtime. Nothing reaches the window
// until run_pending runs them, in the order they were posted.
TEST(FailureReportTest, ReportsArePostedToTheWindowNotRunInline) {
  EngineFixture world;
  // Joining before any check ensures both reports have been posted.
  std::thread([app = world.app(), data_folder = world.data_folder()] {
    show_startup_error(app, "main", *data_folder, "A.");
    show_fatal_error(app, "main", *data_folder, "B.");
  }).join();
  EXPECT_TRUE(world.window().scripts().empty());
  EXPECT_EQ(world.runtime().pending(), 2u);
  // Runs the two queued tasks, so each report's script reaches the window.
  world.runtime().run_pending();
  auto scripts = world.window().scripts();
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_TRUE(starts_with(scripts[0], kStartupHead + "Halvane could not start. A."));
  EXPECT_TRUE(starts_with(scripts[1], kFatalHead + "Halvane stopped. B."));
  // Never shown, restored or focused for it.
  EXPECT_EQ(world.window().calls(), (std::vector<std::string>{"eval_script", "eval_script"}));
}

}  // namespace
}  // namespace halvane::supervisor
