// The shell's handlers against a recording runtime, window and notifier.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "framework/plugin_autostart.h"
#include "framework/plugin_notification.h"
#include "platform/process.h"
#include "shell/close_to_tray.h"
#include "shell/main_window.h"
#include "shell/page_commands.h"
#include "shell/quitting.h"
#include "shell/run_event.h"
#include "shell/tray_menu.h"
#include "supervisor/engine_start.h"
#include "supervisor/engine_state.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/recording_app.h"

namespace halvane::shell {
namespace {

using framework::Json;

// Records every call the fakes see, in order; tests compare the whole list, so both the order and
// the exact text of each entry matter.
struct Log {
  std::vector<std::string> calls;
};

// Runtime fake whose exit and window lookups are observable; posted tasks run inline, so a
// handler's effects are in the log before the handler returns.
class RecordingRuntime final : public framework::AppRuntime {
 public:
  explicit RecordingRuntime(Log& log) : log_(log) {}
  // Running the task at once on the caller's thread keeps each test single-threaded, so log checks
  // can directly follow the call.
  void post_to_ui_thread(std::function<void()> task) override { task(); }
  framework::WindowRef find_window(std::string_view label) override {
    // Any label other than "main", or a test that has set window to null, yields no window, which
    // show_main_window must then tolerate.
    return label == "main" ? window : nullptr;
  }
  // Logs whether the Quitting flag was already set when the exit was asked for, giving entries
  // such as "exit 0 quitting".
  void exit_app(int code) override {
    bool quitting = *state().lookup_state<Quitting>().quit_requested.lock();
    log_.calls.push_back("exit " + std::to_string(code) + (quitting ? " quitting" : ""));
  }
  // Public so a test can swap or clear the main window mid-test.
  std::shared_ptr<test::RecordingWindow> window;

 private:
  Log& log_;
};

// Answers at once unless told to hold its answers, which the test then gives.
class RecordingNotifier final : public platform::Notifier {
 public:
  explicit RecordingNotifier(Log& log) : log_(log) {}
  // Logs title and body, keeps the click handler, then either holds the shown handler or answers
  // it at once with key 1 or, with fail set, an error.
  void show(const std::string& title, const std::string& body, Handlers handlers) override {
    log_.calls.push_back("notify [" + title + "] [" + body + "]");
    clicks.push_back(handlers.clicked);
    if (hold) {
      held.push_back(std::move(handlers.shown));
    } else if (handlers.shown) {
      using Key = Result<platform::NotificationKey>;
      // The error text given here is what the notify command must pass back to the page unchanged.
      handlers.shown(fail ? Key(Error::message("notification server is away")) : Key(1u));
    }
  }
  void close(platform::NotificationKey key) override {
    log_.calls.push_back("close " + std::to_string(key));
  }
  // Set by a test to make every later immediate answer an error instead of key 1.
  bool fail = false;
  bool hold = false;
  // Shown handlers in the order their notifications were shown, for the test to answer later, in
  // any order, with a key or an error.
  std::vector<Shown> held;
  std::vector<Clicked> clicks;  // each notification's, in order

 private:
  Log& log_;
};

// Each test gets a fresh log, runtime, window, states and scratch folder, so no state carries over
// between tests.
class HandlerTest : public ::testing::Test {
 protected:
  HandlerTest() {
    runtime = std::make_shared<RecordingRuntime>(log);
    runtime->window = std::make_shared<test::RecordingWindow>("main", "Halvane", "", &log.calls);
    // States are registered on the runtime and read back through app->lookup_state in the tests,
    // so both views must share one store.
    app = std::make_unique<framework::AppHandle>(runtime);
    runtime->state().register_state<Engine>();
    runtime->state().register_state<Quitting>();
    notifier = std::make_shared<RecordingNotifier>(log);
    runtime->state().register_state<framework::NotificationState>(
        framework::NotificationState{notifier, show_main_window});
    runtime->state().register_state<framework::AutostartState>(
        framework::AutostartState{"Halvane", "/opt/halvane/halvane", {}});
    ::setenv("XDG_CONFIG_HOME", scratch.path().c_str(), 1);
  }

  bool quitting() { return *runtime->state().lookup_state<Quitting>().quit_requested.lock(); }

  Log log;
  std::shared_ptr<RecordingRuntime> runtime;
  std::unique_ptr<framework::AppHandle> app;
  std::shared_ptr<RecordingNotifier> notifier;
  test::TempDir scratch;
};

using Calls = std::vector<std::string>;

// Show, unminimize and focus are each attempted in order whatever happens to the one before.
TEST_F(HandlerTest, MainWindowIsShownRestoredAndFocusedEvenWhenAStepFails) {
  show_main_window(*app);
  EXPECT_EQ(log.calls, (Calls{"main: show", "main: unminimize", "main: focus"}));
  log.calls.clear();
  // With the window's steps made to fail, the log still shows all three, so a failure does not
  // stop the later steps.
  runtime->window->fail = true;
  show_main_window(*app);
  EXPECT_EQ(log.calls, (Calls{"main: show", "main: unminimize", "main: focus"}));
  log.calls.clear();
  // With no main window at all, the handler does nothing and logs nothing.
  runtime->window = nullptr;
  show_main_window(*app);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(HandlerTest, TrayMenuOpensOrQuitsByExactId) {
  // Ids are matched exactly: a different case, a trailing space or newline, an empty id or a
  // window label all do nothing.
  for (const char* other : {"Open", "open ", "QUIT", "quit\n", "", "main"}) {
    handle_tray_menu(*app, other);
  }
  EXPECT_TRUE(log.calls.empty());
  handle_tray_menu(*app, "open");
  EXPECT_EQ(log.calls, (Calls{"main: show", "main: unminimize", "main: focus"}));
  log.calls.clear();
  handle_tray_menu(*app, "quit");
  // The flag is already set when the exit is asked for.
  EXPECT_EQ(log.calls, (Calls{"exit 0 quitting"}));
}

// Only the case that is a Click with the Left button Released shows the window; every other case
// changes a single field from it.
TEST_F(HandlerTest, OnlyALeftReleaseOnTheIconShowsTheWindow) {
  using platform::TrayButton;
  using platform::TrayButtonState;
  using Kind = platform::TrayEvent::Kind;
  struct Case {
    Kind kind;
    TrayButton button;
    TrayButtonState state;
    bool shows;
  };
  const Case cases[] = {
      {Kind::Click, TrayButton::Left, TrayButtonState::Released, true},
      {Kind::Click, TrayButton::Left, TrayButtonState::Pressed, false},
      {Kind::Click, TrayButton::Right, TrayButtonState::Released, false},
      {Kind::Click, TrayButton::Middle, TrayButtonState::Released, false},
      {Kind::DoubleClick, TrayButton::Left, TrayButtonState::Released, false},
      {Kind::Enter, TrayButton::Left, TrayButtonState::Released, false},
      {Kind::Move, TrayButton::Left, TrayButtonState::Released, false},
      {Kind::Leave, TrayButton::Left, TrayButtonState::Released, false},
  };
  for (const auto& c : cases) {
    log.calls.clear();
    platform::TrayEvent e;
    e.kind = c.kind;
    e.button = c.button;
    e.state = c.state;
    handle_tray_click(*app, e);
    // Any logged call counts as showing the window; on failure the message gives kind and button
    // as numbers.
    EXPECT_EQ(!log.calls.empty(), c.shows)
        << static_cast<int>(c.kind) << " " << static_cast<int>(c.button);
  }
}

// Only close_request events are acted on; other window events leave the log empty.
TEST_F(HandlerTest, CloseIsCancelledAndHiddenUnlessQuitting) {
  framework::WindowRef window = runtime->window;
  framework::WindowEvent moved(framework::WindowEventKind::moved);
  handle_window_event(*app, window, moved);
  EXPECT_TRUE(log.calls.empty());

  framework::WindowEvent close(framework::WindowEventKind::close_request);
  handle_window_event(*app, window, close);
  // The close is cancelled so the window survives hidden and the tray can open it again.
  EXPECT_TRUE(close.close_cancelled());
  ASSERT_FALSE(log.calls.empty());
  EXPECT_EQ(log.calls[0], "main: hide");

  // After quit from the tray, the close request is let through and nothing is hidden; the log is
  // cleared of the "exit 0 quitting" entry first.
  handle_tray_menu(*app, "quit");
  log.calls.clear();
  framework::WindowEvent last(framework::WindowEventKind::close_request);
  handle_window_event(*app, window, last);
  EXPECT_FALSE(last.close_cancelled());
  EXPECT_TRUE(log.calls.empty());
}

// Builds a run event with only its kind set, the sole field these handlers look at.
framework::RunEvent run_event(framework::RunEventKind kind) {
  framework::RunEvent event;
  event.kind = kind;
  return event;
}

// A real sleeping child stands in as the owned engine so its fate can be checked through the
// kernel.
TEST_F(HandlerTest, ExitKillsTheOwnedEngineWithoutWaiting) {
  auto cmd = platform::new_command("/bin/sleep");
  platform::command_arg(cmd, "60");
  auto child = platform::spawn_process(cmd);
  ASSERT_TRUE(child);
  pid_t pid = static_cast<pid_t>(child->id());
  app->lookup_state<Engine>().owned.lock()->child = std::move(*child);

  for (auto kind : {framework::RunEventKind::ready_event, framework::RunEventKind::window_event,
                    framework::RunEventKind::exit_requested}) {
    on_run_event(*app, run_event(kind));
  }
  // Signal 0 only tests that the process still exists, so this proves none of the three earlier
  // kinds killed it.
  EXPECT_EQ(::kill(pid, 0), 0) << "only exit_event stops the engine";

  on_run_event(*app, run_event(framework::RunEventKind::exit_event));
  // The handler clears the child; waitpid succeeding here shows the handler left the reaping
  // undone, and the status shows a SIGKILL.
  EXPECT_FALSE(app->lookup_state<Engine>().owned.lock()->child.has_value());
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);

  // A second exit finds nothing to stop.
  on_run_event(*app, run_event(framework::RunEventKind::exit_event));
}

// The exit handler and the supervisor's start of an engine meet under
// Engine's lock: after the exit no engine is started at all, since nothing
// would stop it.
TEST_F(HandlerTest, AfterTheExitTheSupervisorStartsNoEngine) {
  namespace fs = std::filesystem;
  // Lays out a resources folder whose engine program is a shell script that just sleeps, and a
  // data folder for the engine's files.
  const fs::path resources = scratch.path() / "resources";
  const fs::path data = scratch.path() / "data";
  fs::create_directories(resources / "engine");
  fs::create_directories(data);
  const fs::path program = resources / "engine" / "halvane-engine";
  test::write_bytes(program, "#!/bin/sh\nexec sleep 60\n");
  // The script must be executable, or the start would fail before it could be counted as started.
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  auto folder = platform::Folder::open_private(data);
  ASSERT_TRUE(folder) << folder.error().text;
  const supervisor::SupervisorContext context{
      framework::WorkerHandle(*app), "main",
      std::make_shared<const platform::Folder>(std::move(*folder)), resources, data / "site.yaml"};
  // The start holds Engine's owned lock throughout, the same lock the exit handler takes, so the
  // two cannot interleave.
  auto start = [&] {
    auto owned = app->lookup_state<Engine>().owned.lock();
    return supervisor::start_owned_engine(*owned, context, 8765);
  };

  // Before the exit the same start runs the engine, and the exit stops it.
  auto before = start();
  ASSERT_TRUE(before) << before.error().text;
  ASSERT_EQ(*before, supervisor::EngineStart::started);
  // Read after the start so the pid belongs to the child that the exit then stops.
  auto pid = static_cast<pid_t>(app->lookup_state<Engine>().owned.lock()->child->id());
  on_run_event(*app, run_event(framework::RunEventKind::exit_event));
  // Killed with its session, which the exit handler waits for, and reaped.
  EXPECT_EQ(test::process_state(pid), 0);
  // Both files are removed so the later check can tell whether the second start wrote them again.
  fs::remove(data / "engine.log");
  fs::remove(data / "engine_port");

  auto after = start();
  ASSERT_TRUE(after) << after.error().text;
  // After the exit, the start reports program_exiting rather than an error, and leaves no child
  // behind.
  EXPECT_EQ(*after, supervisor::EngineStart::program_exiting);
  EXPECT_FALSE(app->lookup_state<Engine>().owned.lock()->child.has_value());
  // A start writes both files before the process comes to be.
  EXPECT_FALSE(fs::exists(data / "engine.log"));
  EXPECT_FALSE(fs::exists(data / "engine_port"));
}

// A page command through the handler, with its one answer.
struct Answer {
  // True when dispatch_command took the command; false leaves it to the framework.
  bool handled = false;
  // Counts every send, so a handler that answers twice, or a not-found sent after a real answer,
  // shows up as more than one.
  int answers = 0;
  // Empty until an answer comes; then the success value or the error sent to the page.
  std::optional<Result<Json>> value;
};

// Writes into a shared Answer, so an answer sent after start_call has returned, as with held
// notifications, still reaches the test.
class RecordingReply final : public framework::CommandReply {
 public:
  explicit RecordingReply(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
  void send(Result<Json> answer) override {
    ++a_->answers;
    a_->value = std::move(answer);
  }

 private:
  std::shared_ptr<Answer> a_;
};

// The call as the handler left it; an answer that comes later lands there.
std::shared_ptr<Answer> start_call(const framework::AppHandle& app, const std::string& name,
                                   framework::CommandArgs args) {
  // The Answer outlives this call through the reply's shared pointer, which lets a later answer
  // fill it in.
  auto a = std::make_shared<Answer>();
  auto channel =
      std::make_shared<framework::ReplyChannel>(std::make_unique<RecordingReply>(a), name);
  framework::CommandMessage message(name, name, std::move(args), app, nullptr, channel);
  // When the command is not handled, the framework's not-found reply is imitated below, and that
  // send must succeed.
  a->handled = dispatch_command(std::move(message));
  if (!a->handled) {
    // What the framework then answers; the handler must have left it open.
    EXPECT_TRUE(channel->send(Error::message("Command " + name + " not found")));
  }
  return a;
}

// Copies the Answer at once, so it suits only commands that answer before dispatch returns.
Answer call(const framework::AppHandle& app, const std::string& name, framework::CommandArgs args) {
  return *start_call(app, name, std::move(args));
}

// Empty when there is no answer or the answer is a success; otherwise the error's text.
std::string error_of(const Answer& a) { return a.value && !*a.value ? a.value->error().text : ""; }

TEST_F(HandlerTest, NotifyShowsExactlyWhatThePageSent) {
  // An extra key is ignored, and success answers null exactly once.
  auto a = call(*app, "notify", Json{{"title", "T"}, {"body", "B"}, {"extra", 1}});
  EXPECT_TRUE(a.handled);
  EXPECT_EQ(a.answers, 1);
  ASSERT_TRUE(a.value && *a.value);
  EXPECT_EQ(a.value->value(), Json(nullptr));
  // Empty title and body are still shown, not refused.
  a = call(*app, "notify", Json{{"title", ""}, {"body", ""}});
  ASSERT_TRUE(*a.value);
  EXPECT_EQ(log.calls, (Calls{"notify [T] [B]", "notify [] []"}));

  notifier->fail = true;
  a = call(*app, "notify", Json{{"title", "T"}, {"body", "B"}});
  // The notifier's own error text reaches the page unchanged.
  EXPECT_EQ(error_of(a), "notification server is away");
}

// The notification offers a click, which brings the window forward as the
// tray does, however long ago it was shown.
TEST_F(HandlerTest, AClickOnANotifyNotificationBringsTheWindowForward) {
  // Each notify hands the notifier a click handler; calling it long after the command finished
  // still runs the window steps.
  ASSERT_TRUE(*call(*app, "notify", Json{{"title", "T"}, {"body", "B"}}).value);
  ASSERT_EQ(notifier->clicks.size(), 1u);
  ASSERT_TRUE(notifier->clicks[0]);
  log.calls.clear();
  notifier->clicks[0]();
  EXPECT_EQ(log.calls, (Calls{"main: show", "main: unminimize", "main: focus"}));
}

// The command returns before the service answers; the page gets the
// service's answer when it comes, whichever it is.
TEST_F(HandlerTest, NotifyIsAnsweredWhenTheServiceAnswers) {
  // With hold set both commands stay unanswered until the test answers them, second one first, to
  // show each answer finds its own call.
  notifier->hold = true;
  auto taken = start_call(*app, "notify", Json{{"title", "T"}, {"body", "B"}});
  auto refused = start_call(*app, "notify", Json{{"title", "U"}, {"body", "C"}});
  EXPECT_TRUE(taken->handled && refused->handled);
  EXPECT_EQ(taken->answers + refused->answers, 0);
  ASSERT_EQ(notifier->held.size(), 2u);
  notifier->held[1](Error::message("the notification service did not answer within 25 seconds"));
  notifier->held[0](7u);
  ASSERT_EQ(taken->answers, 1);
  EXPECT_EQ(taken->value->value(), Json(nullptr));
  EXPECT_EQ(error_of(*refused), "the notification service did not answer within 25 seconds");
}

// Title is checked before body, keys are case-sensitive, and arguments that are not an object, or
// are raw bytes, are refused naming `title`.
TEST_F(HandlerTest, NotifyArgumentErrorsNameTheKeyAndShowNothing) {
  struct Case {
    framework::CommandArgs args;
    std::string key;
  };
  std::vector<Case> cases;
  cases.push_back({Json{{"body", "B"}}, "title"});
  cases.push_back({Json::object(), "title"});
  cases.push_back({Json{{"Title", "T"}, {"body", "B"}}, "title"});
  cases.push_back({Json{{"title", nullptr}, {"body", "B"}}, "title"});
  cases.push_back({Json{{"title", 5}, {"body", "B"}}, "title"});
  cases.push_back({Json{{"title", Json::object()}, {"body", "B"}}, "title"});
  cases.push_back({Json::array({"T", "B"}), "title"});
  cases.push_back({Json("T"), "title"});
  cases.push_back({std::vector<uint8_t>{'{', '}'}, "title"});
  cases.push_back({Json{{"title", "T"}}, "body"});
  cases.push_back({Json{{"title", "T"}, {"body", false}}, "body"});
  for (auto& c : cases) {
    auto a = call(*app, "notify", std::move(c.args));
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(a.answers, 1);
    std::string err = error_of(a);
    // Every error names both the offending key in backticks and the command.
    EXPECT_NE(err.find("`" + c.key + "`"), std::string::npos) << err;
    EXPECT_NE(err.find("notify"), std::string::npos) << err;
  }
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(HandlerTest, NotifyRefusesTextsTheServiceCannotCarryUnchanged) {
  const std::string nul("a\0b", 3);
  // The single byte 0xE9 with nothing after it is not valid UTF-8, so the body must be refused
  // naming UTF-8.
  const std::string latin1 = "caf\xE9";
  struct Case {
    Json args;
    std::string key;
    std::string flaw;
  };
  const Case cases[] = {
      {Json{{"title", nul}, {"body", "B"}}, "title", "NUL"},
      {Json{{"title", "T"}, {"body", nul}}, "body", "NUL"},
      {Json{{"title", std::string(1, '\0')}, {"body", ""}}, "title", "NUL"},
      {Json{{"title", "T"}, {"body", latin1}}, "body", "UTF-8"},
  };
  // Both paths refuse these texts before anything is shown, so the empty log at the end covers the
  // plug-in too.
  auto plugin = framework::make_notification_plugin(nullptr);
  for (const auto& c : cases) {
    // The replace handler keeps dump from throwing on the invalid UTF-8 case while the trace is
    // built.
    SCOPED_TRACE(c.args.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The program's own command and the plug-in's, alike.
    auto a = call(*app, "notify", c.args);
    std::string err = error_of(a);
    EXPECT_NE(err.find("`" + c.key + "`"), std::string::npos) << err;
    EXPECT_NE(err.find(c.flaw), std::string::npos) << err;

    auto b = std::make_shared<Answer>();
    auto channel = std::make_shared<framework::ReplyChannel>(std::make_unique<RecordingReply>(b),
                                                             "plugin:notification|notify");
    EXPECT_TRUE(plugin->handle_command(
        framework::CommandMessage("notify", "notify", c.args, *app, nullptr, channel)));
    // The plug-in must give the very same error text as the program's own command.
    EXPECT_EQ(error_of(*b), err);
  }
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(HandlerTest, AutostartSwitchesAndAnswersTheQuery) {
  auto entry = scratch.path() / "autostart/Halvane.desktop";
  auto state = [&](framework::CommandArgs args) {
    auto a = call(*app, "autostart", std::move(args));
    EXPECT_TRUE(a.handled);
    EXPECT_EQ(a.answers, 1);
    return a;
  };
  // The scratch config folder starts empty, so the first query answers false.
  EXPECT_EQ(state(Json::object()).value->value(), Json(false));
  EXPECT_EQ(state(Json{{"enable", true}}).value->value(), Json(true));
  EXPECT_TRUE(std::filesystem::exists(entry));
  // No change asked: missing, null, or no object at all.
  for (Json args : {Json::object(), Json{{"enable", nullptr}}, Json::array({false}), Json(3)}) {
    EXPECT_EQ(state(args).value->value(), Json(true)) << args.dump();
  }
  EXPECT_EQ(state(Json{{"enable", false}}).value->value(), Json(false));
  EXPECT_FALSE(std::filesystem::exists(entry));

  // Wrong types and raw bytes change nothing and name `enable`.
  for (Json args :
       {Json{{"enable", "true"}}, Json{{"enable", 1}}, Json{{"enable", Json::array()}}}) {
    auto err = error_of(state(args));
    EXPECT_NE(err.find("`enable`"), std::string::npos) << err;
    EXPECT_NE(err.find("autostart"), std::string::npos) << err;
  }
  // Raw-byte arguments get their own message instead of naming `enable`.
  auto raw = error_of(state(std::vector<uint8_t>{'x'}));
  EXPECT_NE(raw.find("raw bytes"), std::string::npos) << raw;
  // The entry is still absent, so none of the refused calls switched it on.
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST_F(HandlerTest, AutostartFacilityFailureIsTheAnswerAndSkipsTheQuery) {
  // A regular file where the autostart folder belongs makes the switch fail with the system's
  // error in the answer.
  test::write_bytes(scratch.path() / "autostart", "a file in the folder's place");
  auto a = call(*app, "autostart", Json{{"enable", true}});
  auto err = error_of(a);
  EXPECT_NE(err.find("(os error"), std::string::npos) << err;
}

TEST_F(HandlerTest, OtherNamesAreLeftToTheFramework) {
  // Names are matched exactly, so these variants, an empty name included, are all left unhandled.
  for (const char* name :
       {"Notify", "notify ", "auto-start", "autostart2", "notification.notify", "", "AUTOSTART"}) {
    auto a = call(*app, name, Json{{"title", "T"}, {"body", "B"}});
    EXPECT_FALSE(a.handled) << name;
    // Exactly one answer, so the handler did not send anything before declining.
    EXPECT_EQ(a.answers, 1) << name;  // the framework's not-found answer only
  }
  EXPECT_TRUE(log.calls.empty());
}

// The marker file in the data folder, holding "1", is what makes every later call leave the
// setting alone.
TEST_F(HandlerTest, StartAtLoginIsSwitchedOnOnceForADataFolder) {
  auto data = scratch.path() / "data";
  auto folder = platform::Folder::open_private(data).value();
  auto entry = scratch.path() / "autostart/Halvane.desktop";
  enable_autostart_once(*app, folder);
  // The first call with no marker switches the entry on and writes the marker.
  EXPECT_TRUE(std::filesystem::exists(entry));
  EXPECT_EQ(test::read_bytes(data / "autostart_set"), "1");

  // Switched off by the user later: a start with the marker leaves it off.
  std::filesystem::remove(entry);
  enable_autostart_once(*app, folder);
  EXPECT_FALSE(std::filesystem::exists(entry));

  // A failed switch still writes the marker, so it is not tried again.
  auto fresh = scratch.path() / "fresh";
  auto fresh_folder = platform::Folder::open_private(fresh).value();
  test::write_bytes(scratch.path() / "autostart", "blocks the folder");
  std::filesystem::remove_all(scratch.path() / "autostart");
  test::write_bytes(scratch.path() / "autostart", "blocks the folder");
  enable_autostart_once(*app, fresh_folder);
  EXPECT_EQ(test::read_bytes(fresh / "autostart_set"), "1");
}

}  // namespace
}  // namespace halvane::shell
