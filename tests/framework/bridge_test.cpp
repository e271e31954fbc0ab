// Page calls through the framework's bridge with the program's real access
// rules: which page may call what, the routing order, and the one-answer
// rule. The page's URL is the one the bridge session gave the call.
#include <gtest/gtest.h>

#include "framework/access.h"
#include "framework/app.h"
#include "framework/plugin_dialog.h"
#include "support/recording_backend.h"

namespace halvane::framework {
namespace {

using test::Answer;
using test::BackendRecord;

// Kept in step with the address on which the bridge session test shows the splash page.
constexpr const char* kLocal = "halvane://localhost/index.html";
constexpr const char* kEngine = "http://127.0.0.1:8765/?start=1700000000000";

// The url is the caller's page as the bridge session would report it; the arguments default to an
// empty JSON object.
struct Call {
  std::string url;
  std::string identifier;
  CommandArgs args = Json::object();
};

// Each test gets a fresh backend record. Handled collects the identifiers that reached the
// application's own command handler, so a test can tell what the access check stopped from what
// the handler received.
class BridgeTest : public ::testing::Test {
 protected:
  std::shared_ptr<BackendRecord> record = std::make_shared<BackendRecord>();
  std::vector<std::string> log;
  std::vector<std::string> handled;  // what reached the application's handler

  // Runs the calls in one loop and returns their answers.
  std::vector<std::shared_ptr<Answer>> run(
      const std::vector<Call>& calls,
      std::function<void(test::RecordingWindow&)> prepare = nullptr) {
    // The handler answers "notify" twice so that the second answer can be shown to be dropped.
    // "bytes" answers with the count of raw bytes, or 0 for JSON arguments. "forgetful" claims the
    // call but never answers. Any other identifier is left unclaimed.
    AppBuilder builder = test::recording_builder(record);
    builder.register_plugin(make_dialog_plugin());
    builder.set_command_handler([this](CommandMessage m) {
      handled.push_back(m.identifier());
      if (m.identifier() == "notify") {
        respond_to_command(m, Json("shown"));
        respond_to_command(m, Json("shown twice"));
        return true;
      }
      if (m.identifier() == "bytes") {
        const auto* bytes = std::get_if<std::vector<uint8_t>>(&m.args());
        respond_to_command(m, Json(bytes ? bytes->size() : 0));
        return true;
      }
      return m.identifier() == "forgetful";  // claims it, never answers
    });
    auto app = build_app(std::move(builder), test::test_context(&log));
    EXPECT_TRUE(app);
    auto handle = app->handle();
    std::vector<std::shared_ptr<Answer>> answers;
    // Each call is posted as its own task in order, and the exit task is posted last, so every
    // call runs inside the loop first. Prepare runs just before each call, so it can change the
    // window's state for that call. Each answer records the value it got and how many times it was
    // answered.
    for (const auto& call : calls) {
      auto answer = std::make_shared<Answer>();
      answers.push_back(answer);
      handle.post_to_ui_thread([this, call, answer, prepare] {
        auto& window = *record->windows.at("main");
        if (prepare) prepare(window);
        record->events->page_call(
            "main", IncomingCall{call.identifier, call.args, test::reply_into(answer), call.url});
      });
    }
    handle.post_to_ui_thread([handle] { exit_app(handle, 0); });
    run_app_loop(std::move(*app), nullptr);
    return answers;
  }
};

// Gives "<no answer>" when nothing arrived, "error: <text>" for an error, and the dumped JSON
// otherwise.
std::string text_of(const Answer& a) {
  if (!a.value) return "<no answer>";
  if (!*a.value) return "error: " + a.value->error().text;
  return a.value->value().dump();
}

TEST_F(BridgeTest, PolicyForLocalEngineAndForeignPages) {
  struct Case {
    const char* url;
    const char* identifier;
    const char* expected;
  } cases[] = {
      // the program's own commands: local pages reach the handler, others never
      {kLocal, "notify", "\"shown\""},
      {kLocal, "x", "error: Command x not found"},
      {kEngine, "notify", "error: Command notify not allowed by ACL"},
      {kEngine, "autostart", "error: Command autostart not allowed by ACL"},
      // reading the window title is granted to local and engine pages
      {kLocal, "window.title", "\"Halvane\""},
      {kEngine, "window.title", "\"Halvane\""},
      {"http://127.0.0.1:8774/settings/cameras?tab=2#top", "window.title", "\"Halvane\""},
      {"http://127.0.0.1:8775/", "window.title", "error: Command window.title not allowed by ACL"},
      {"http://localhost:8765/", "window.title", "error: Command window.title not allowed by ACL"},
      {"https://127.0.0.1:8765/", "window.title", "error: Command window.title not allowed by ACL"},
      {"http://evil.example/", "window.title", "error: Command window.title not allowed by ACL"},
      // plug-in commands that no page may use, the splash page included
      {kLocal, "notification.notify", "error: Command notification.notify not allowed by ACL"},
      {kEngine, "notification.notify", "error: Command notification.notify not allowed by ACL"},
      {kLocal, "dialog.message", "error: Command dialog.message not allowed by ACL"},
      {kLocal, "autostart.enable", "error: Command autostart.enable not allowed by ACL"},
      {kEngine, "window.hide", "error: Command window.hide not allowed by ACL"},
  };
  std::vector<Call> calls;
  for (const auto& c : cases) calls.push_back({c.url, c.identifier});
  auto answers = run(calls);
  for (size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(text_of(*answers[i]), cases[i].expected)
        << cases[i].identifier << " from " << cases[i].url;
    EXPECT_EQ(answers[i]->count, 1);
  }
  // Only the local page's two calls of the program's own commands got through.
  EXPECT_EQ(handled, (std::vector<std::string>{"notify", "x"}));
}

// The answers come from the state prepare set on the calling window. The inner size is an object
// with height and width, and a scale factor of 2 is dumped as "2.0".
TEST_F(BridgeTest, WindowQueriesAnswerFromTheCallingWindow) {
  auto answers = run({{kEngine, "window.is_visible"},
                      {kEngine, "window.inner_size"},
                      {kLocal, "window.scale_factor"}},
                     [](test::RecordingWindow& w) {
                       w.state.visible = true;
                       w.state.inner_width = 1280;
                       w.state.inner_height = 860;
                       w.state.scale_factor = 2;
                     });
  EXPECT_EQ(text_of(*answers[0]), "true");
  EXPECT_EQ(text_of(*answers[1]), R"({"height":860,"width":1280})");
  EXPECT_EQ(text_of(*answers[2]), "2.0");
}

// Picks a granted operation whose name starts with "menu." (the last one in the rules' iteration
// order). The engine page passes the access check for it, but the call gets a "not carried out
// yet" error instead of an ACL refusal.
TEST_F(BridgeTest, GrantedOperationsNotCarriedOutYetSaySo) {
  std::string op;
  const AppContext context = test::test_context(&log);
  for (const auto& [g, rules] : context.access_authority.rules().allowed_operations) {
    if (g.rfind("menu.", 0) == 0) op = g;
  }
  ASSERT_FALSE(op.empty());
  auto answers = run({{kEngine, op}});
  EXPECT_EQ(text_of(*answers[0]), "error: Command " + op + " is not carried out yet");
}

// Round counts the prepare calls, so only the third call sees a cancelled dialog. Without
// multiple, the answer is the first chosen path as a string; with multiple true, it is the whole
// array. A cancelled dialog gives null, and a non-boolean multiple is rejected as invalid options.
TEST_F(BridgeTest, FileOpenDialogAnswersThePathOrNull) {
  int round = 0;
  auto answers = run(
      {{kLocal, "dialog.open", Json{{"options", {{"title", "Pick"}}}}},
       {kEngine, "dialog.open", Json{{"options", {{"multiple", true}}}}},
       {kLocal, "dialog.open", Json::object()},
       {kLocal, "dialog.open", Json{{"options", {{"multiple", "yes"}}}}}},
      [&round](test::RecordingWindow& w) {
        ++round;
        if (round == 3) {
          w.dialog_answer = std::optional<std::vector<std::string>>();  // cancelled
        } else {
          w.dialog_answer = std::optional<std::vector<std::string>>({"/tmp/a.mp4", "/tmp/b.mp4"});
        }
      });
  EXPECT_EQ(text_of(*answers[0]), "\"/tmp/a.mp4\"");
  EXPECT_EQ(text_of(*answers[1]), R"(["/tmp/a.mp4","/tmp/b.mp4"])");
  EXPECT_EQ(text_of(*answers[2]), "null");
  EXPECT_NE(text_of(*answers[3]).find("error: invalid args `options`"), std::string::npos)
      << text_of(*answers[3]);
}

// The second answer to "notify" is dropped, leaving a count of 1. An unanswered call that was
// claimed gets exactly one error answer saying it was not answered. Three raw bytes reach the
// handler as bytes, which it counts as 3.
TEST_F(BridgeTest, EveryCallGetsExactlyOneAnswer) {
  auto answers = run({{kLocal, "notify"},
                      {kLocal, "forgetful"},
                      {kLocal, "bytes", std::vector<uint8_t>{1, 2, 3}}});
  EXPECT_EQ(text_of(*answers[0]), "\"shown\"");  // the second answer was dropped
  EXPECT_EQ(answers[0]->count, 1);
  EXPECT_EQ(text_of(*answers[1]), "error: Command forgetful was not answered");
  EXPECT_EQ(answers[1]->count, 1);
  EXPECT_EQ(text_of(*answers[2]), "3");
}

// The window is moved to the engine address before each call. The foreign caller is still refused,
// and the local caller still reaches the handler.
TEST_F(BridgeTest, TheCheckUsesTheCallersUrlNotTheWindows) {
  // The window already shows the next address while the calling document is
  // the old one: the call's own URL decides.
  auto answers = run({{"http://evil.example/", "window.title"}, {kLocal, "notify"}},
                     [](test::RecordingWindow& w) { w.set_url(kEngine); });
  EXPECT_EQ(text_of(*answers[0]), "error: Command window.title not allowed by ACL");
  EXPECT_EQ(text_of(*answers[1]), "\"shown\"");
}

}  // namespace
}  // namespace halvane::framework
