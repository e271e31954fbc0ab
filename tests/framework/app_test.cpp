// The builder, the build and the run loop on a recording backend: plug-in
// order and set-up, the order of the ready steps, exit and panic paths, and
// window events.
#include "framework/app.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/panic.h"
#include "framework/app_access.h"
#include "support/recording_backend.h"

namespace halvane::framework {
namespace {

using test::BackendRecord;
using test::recording_builder;
using test::test_context;

// Stands in for a real plug-in. Each setup call appends "setup <id>" to the shared log and returns
// the outcome given at construction, so a test can script a plug-in that proceeds, fails with an
// error or ends the process. The name is what the builder compares when registering; the id tells
// apart two instances that share a name.
class LoggingPlugin final : public Plugin {
 public:
  // The log is only pointed to, not owned, and must outlive the plug-in. With no outcome given,
  // setup proceeds.
  LoggingPlugin(std::string name, std::string id, std::vector<std::string>* log,
                Result<SetupOutcome> outcome = SetupOutcome::proceed())
      : name_(std::move(name)), id_(std::move(id)), log_(log), outcome_(std::move(outcome)) {}
  std::string_view name() const override { return name_; }
  // The handle is ignored. Only the order of the log entries matters, because it shows the order
  // in which build_app sets the plug-ins up.
  Result<SetupOutcome> setup(const AppHandle&) override {
    log_->push_back("setup " + id_);
    return outcome_;
  }
  const std::string& id() const { return id_; }

 private:
  std::string name_, id_;
  std::vector<std::string>* log_;
  Result<SetupOutcome> outcome_;
};

// Casts every registered plug-in to LoggingPlugin, so it only works on builders that hold nothing
// else. It returns the ids in the builder's order; for example, a1, b, c followed by a replacing
// a2 gives a2, b, c.
std::vector<std::string> plugin_ids(const AppBuilder& builder) {
  std::vector<std::string> ids;
  for (auto& p : builder.plugins()) ids.push_back(static_cast<LoggingPlugin&>(*p).id());
  return ids;
}

// Members are initialised in declaration order, so record is built before builder and
// recording_builder(record) receives a live record. The same log is handed to the test context and
// to the run listener, which puts framework steps and run events into one sequence.
struct Harness {
  std::shared_ptr<BackendRecord> record = std::make_shared<BackendRecord>();
  std::vector<std::string> log;  // run events, hooks, listeners, assets
  AppBuilder builder = recording_builder(record);

  // Moves the builder out, so each Harness is meant to be built once. A failed build is reported
  // as a test failure carrying the error text.
  App build() {
    auto app = build_app(std::move(builder), test_context(&log));
    if (!app) ADD_FAILURE() << app.error().text;
    return std::move(*app);
  }
  // Turns each run event into one log line. A window event is logged as "run window_event
  // <label>"; any other kind is logged with its exit code, so exit_app(handle, 7) yields "run
  // exit_requested 7" and then "run exit_event 7".
  LoopOutcome run(App app) {
    return run_app_loop(std::move(app), [this](const AppHandle&, RunEvent e) {
      // The array is indexed by the enum's integer value, so its order must follow RunEventKind's
      // order.
      static const char* kinds[] = {"ready_event", "window_event", "exit_requested", "exit_event"};
      std::string entry = std::string("run ") + kinds[static_cast<int>(e.kind)] + ' ';
      entry += e.kind == RunEventKind::window_event ? e.window_label : std::to_string(e.exit_code);
      log.push_back(std::move(entry));
    });
  }
  // Everything both logs saw, backend first.
  std::vector<std::string> backend_log() const { return record->log; }
};

// The fourth registration reuses the name "single-instance". The result a2, b, c shows that it
// takes over the first slot in place rather than being appended, and that the count stays at
// three.
TEST(AppBuilder, KeepsPluginsInOrderAndReplacesOneWithTheSameName) {
  Harness h;
  h.builder.register_plugin(std::make_unique<LoggingPlugin>("single-instance", "a1", &h.log));
  h.builder.register_plugin(std::make_unique<LoggingPlugin>("dialog", "b", &h.log));
  h.builder.register_plugin(std::make_unique<LoggingPlugin>("notification", "c", &h.log));
  h.builder.register_plugin(std::make_unique<LoggingPlugin>("single-instance", "a2", &h.log));
  EXPECT_EQ(plugin_ids(h.builder), (std::vector<std::string>{"a2", "b", "c"}));
}

// The second registration of a state type must panic with text containing "is already being
// managed" and leave the first registration untouched. The lookup after the build therefore gives
// the default 0, not the 5 of the rejected call.
TEST(AppBuilder, SecondRegistrationOfAStateTypeIsFatal) {
  struct Counter {
    int value = 0;
  };
  Harness h;
  h.builder.register_state<Counter>();
  try {
    h.builder.register_state<Counter>(5);
    // This is reached only if register_state returned instead of throwing Panic.
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_NE(std::string(p.what()).find("is already being managed"), std::string::npos);
  }
  App app = h.build();
  EXPECT_EQ(app.lookup_state<Counter>().value, 0);
}

// Plug-in "two" returns an error. The log ends at "setup two", so "three" is never set up. The
// error wraps the plug-in's name in quotes before the plug-in's own text, and the record holds no
// window.
TEST(BuildApp, SetsUpPluginsInOrderAndStopsAtTheFirstFailure) {
  Harness h;
  h.builder.register_plugin(std::make_unique<LoggingPlugin>("one", "one", &h.log));
  h.builder.register_plugin(
      std::make_unique<LoggingPlugin>("two", "two", &h.log, Error::message("no executable path")));
  h.builder.register_plugin(std::make_unique<LoggingPlugin>("three", "three", &h.log));
  auto app = build_app(std::move(h.builder), test_context(&h.log));
  ASSERT_FALSE(app);
  EXPECT_EQ(app.error().text, "failed to set up plug-in \"two\": no executable path");
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup one", "setup two"}));
  EXPECT_TRUE(h.record->windows.empty());
}

TEST(BuildApp, APluginSetUpCanEndTheProcess) {
  // The later plug-in would write to standard error; the process ends before.
  class Loud final : public Plugin {
    std::string_view name() const override { return "loud"; }
    Result<SetupOutcome> setup(const AppHandle&) override {
      std::fputs("loud was set up\n", stderr);
      return SetupOutcome::proceed();
    }
  };
  // EXPECT_EXIT runs the block in a child process. End_process(0) from the first plug-in must end
  // that process during build_app with code 0. The "^$" pattern requires empty standard error, so
  // neither Loud's line nor "build returned" may appear. Reaching exit(9) would show that
  // build_app returned instead.
  EXPECT_EXIT(
      {
        Harness h;
        h.builder.register_plugin(std::make_unique<LoggingPlugin>("single-instance", "si", &h.log,
                                                                  SetupOutcome::end_process(0)));
        h.builder.register_plugin(std::make_unique<Loud>());
        (void)build_app(std::move(h.builder), test_context(&h.log));
        std::fputs("build returned\n", stderr);
        std::exit(9);
      },
      ::testing::ExitedWithCode(0), "^$");
}

// The expected log fixes the ready sequence: assets are set up first, the window "main" already
// exists when the hook runs, and the ready event comes after the hook. The backend log shows the
// web storage folders set before the window is created, and "quit 7" before the window is
// destroyed.
TEST(RunApp, ReadyCreatesWindowsThenAssetsThenHookThenReadyEvent) {
  Harness h;
  h.builder.set_setup_hook([&](App& app) -> Result<void> {
    h.log.push_back(app.find_window("main") ? "hook sees main" : "hook sees no window");
    return {};
  });
  h.builder.set_setup_hook([&](App& app) -> Result<void> {
    h.log.push_back(app.find_window("main") ? "hook 2 sees main" : "hook 2 sees no window");
    return {};
  });
  App app = h.build();
  auto handle = app.handle();
  // Posted before the loop starts, the task runs inside the loop after the ready event. The handle
  // is captured by copy so that the lambda does not depend on the local variable.
  handle.post_to_ui_thread([handle] { exit_app(handle, 7); });
  LoopOutcome outcome = h.run(std::move(app));
  EXPECT_EQ(outcome.exit_code, 7);
  EXPECT_FALSE(outcome.panicked);
  // Only the second hook ran: a hook replaces the one before.
  EXPECT_EQ(h.log,
            (std::vector<std::string>{"setup_assets", "hook 2 sees main", "run ready_event 0",
                                      "run exit_requested 7", "run exit_event 7"}));
  // The web views' folders come before the first window: in the data folder,
  // and the cache folder named by the application.
  EXPECT_EQ(h.backend_log(),
            (std::vector<std::string>{
                "web storage " + (h.record->data_home() / "com.halvane.test" / "webview").string() +
                    " " + (h.record->cache_home() / "com.halvane.test").string(),
                "create window main at halvane://localhost/index.html", "quit 7",
                "destroy window main"}));
}

// The data folder is opened before the windows and the hook, which finds it
// held open, or the error met; without it the web views keep pages' data in
// memory, and no cache folder is made.
TEST(RunApp, TheHookFindsTheDataFolderOpenedOrItsError) {
  // Each case uses a fresh Harness and its own backend record, so the two runs share no folders.
  for (bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "a file in the data folder's place" : "a fresh data folder");
    Harness h;
    const auto data_dir = h.record->data_home() / "com.halvane.test";
    // A regular file at the data folder's path makes the folder impossible to create or open.
    if (blocked) test::write_bytes(data_dir, "not a folder");
    std::string seen;
    h.builder.set_setup_hook([&](App& app) -> Result<void> {
      // The result either holds something whose path() is the folder, or an error. Seen records
      // whichever one the hook found.
      auto folder = app_data_folder(app.handle());
      seen = folder ? (*folder)->path().string() : folder.error().text;
      return {};
    });
    App app = h.build();
    auto handle = app.handle();
    handle.post_to_ui_thread([handle] { exit_app(handle, 0); });
    h.run(std::move(app));
    if (blocked) {
      EXPECT_EQ(seen, data_dir.string() + " is not a folder");
      EXPECT_EQ(h.backend_log().front(), "web storage in memory");
      EXPECT_FALSE(std::filesystem::exists(h.record->cache_home()));
    } else {
      EXPECT_EQ(seen, data_dir.string());
      EXPECT_TRUE(std::filesystem::is_directory(data_dir / "webview"));
    }
  }
}

// A failing hook counts as a panic: the outcome is panicked, the exit code is 101 and standard
// error carries "Failed to setup app: " followed by the hook's text. The log stops at
// "setup_assets", so the listener gets neither a ready event nor any exit event.
TEST(RunApp, SetupHookErrorIsFatalAndNoRunEventFollows) {
  Harness h;
  h.builder.set_setup_hook([](App&) -> Result<void> { return Error::message("no data folder"); });
  App app = h.build();
  ::testing::internal::CaptureStderr();
  LoopOutcome outcome = h.run(std::move(app));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.panicked);
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_NE(err.find("Failed to setup app: no data folder"), std::string::npos) << err;
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup_assets"}));
  // The window was created before the hook ran.
  EXPECT_EQ(h.record->windows.count("main"), 1u);
}

// The first posted task panics. The second task never runs, and the log holds the ready event but
// no exit_requested or exit_event, which shows the loop ended without the normal exit path.
TEST(RunApp, PanicInALoopCallbackEndsTheLoopWithoutExitEvent) {
  Harness h;
  App app = h.build();
  auto handle = app.handle();
  handle.post_to_ui_thread([] { panic("broken handler"); });
  handle.post_to_ui_thread([&] { h.log.push_back("ran after the panic"); });
  ::testing::internal::CaptureStderr();
  LoopOutcome outcome = h.run(std::move(app));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.panicked);
  EXPECT_EQ(outcome.exit_code, 101);
  EXPECT_NE(err.find("broken handler"), std::string::npos);
  EXPECT_EQ(h.log, (std::vector<std::string>{"setup_assets", "run ready_event 0"}));
}

// Three tasks are posted and then an exit task; all run in FIFO order before the loop ends with 0.
TEST(RunApp, PostedTasksRunInPostingOrder) {
  Harness h;
  App app = h.build();
  auto handle = app.handle();
  for (int i = 0; i < 3; ++i) {
    handle.post_to_ui_thread([&h, i] { h.log.push_back("task " + std::to_string(i)); });
  }
  handle.post_to_ui_thread([handle] { exit_app(handle, 0); });
  EXPECT_EQ(h.run(std::move(app)).exit_code, 0);
  // Entries 0 and 1 are "setup_assets" and "run ready_event 0", so the tasks' lines are at
  // positions 2 to 4.
  EXPECT_EQ(std::vector<std::string>(h.log.begin() + 2, h.log.begin() + 5),
            (std::vector<std::string>{"task 0", "task 1", "task 2"}));
}

// Listeners run in the order they were added, and each one sees every window event. The second
// cancels a close request while cancel is true. Window_event returns whether the event may go
// ahead, so the first close gives false, the second close gives true, and focus gives true.
TEST(Windows, ListenersSeeEveryEventAndOneOfThemMayCancelAClose) {
  Harness h;
  bool cancel = true;
  h.builder.add_window_listener([&](const AppHandle&, const WindowRef& w, WindowEvent& e) {
    h.log.push_back("listener 1 " + w->label() + (e.is_close_request() ? " close" : " other"));
  });
  h.builder.add_window_listener([&](const AppHandle&, const WindowRef&, WindowEvent& e) {
    if (cancel) cancel_close(e);
    h.log.push_back("listener 2");
  });
  App app = h.build();
  auto handle = app.handle();
  std::vector<bool> allowed;
  handle.post_to_ui_thread([&] {
    // The backend event is handled synchronously inside the task, so its return value is known
    // before cancel is switched off on the next line.
    allowed.push_back(h.record->events->window_event("main", WindowEventKind::close_request));
    cancel = false;
    allowed.push_back(h.record->events->window_event("main", WindowEventKind::close_request));
    allowed.push_back(h.record->events->window_event("main", WindowEventKind::focused));
    exit_app(handle, 0);
  });
  h.run(std::move(app));
  EXPECT_EQ(allowed, (std::vector<bool>{false, true, true}));
  // Entries 2 to 4 belong to the first close request: both listeners run before the run callback
  // gets the window_event.
  EXPECT_EQ(
      std::vector<std::string>(h.log.begin() + 2, h.log.begin() + 5),
      (std::vector<std::string>{"listener 1 main close", "listener 2", "run window_event main"}));
}

// Destroying the only window ends the loop with code 0 without any call to exit_app. A lookup made
// right after the destroyed event already returns null, and the last logged event is "run
// exit_event 0".
TEST(Windows, TheLastWindowGoneEndsTheLoopWithZero) {
  Harness h;
  App app = h.build();
  auto handle = app.handle();
  WindowRef after;
  handle.post_to_ui_thread([&] {
    h.record->events->window_event("main", WindowEventKind::destroyed);
    after = find_window(handle, "main");
  });
  LoopOutcome outcome = h.run(std::move(app));
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(after, nullptr);
  EXPECT_EQ(h.log.back(), "run exit_event 0");
}

TEST(Folders, DataFolderFollowsXdgDataHomeWhenAbsolute) {
  Harness h;
  App app = h.build();
  // The environment is read on each resolve call, so changing it after the build still takes
  // effect. XDG_DATA_HOME counts only when it is absolute; a relative, empty or unset value falls
  // back to HOME/.local/share. The application's identifier is appended in every case.
  setenv("HOME", "/home/someone", 1);
  struct Case {
    const char* xdg;
    const char* expected;
  } cases[] = {
      {"/var/data", "/var/data/com.halvane.test"},
      {"relative/data", "/home/someone/.local/share/com.halvane.test"},
      {"", "/home/someone/.local/share/com.halvane.test"},
      {nullptr, "/home/someone/.local/share/com.halvane.test"},
  };
  for (const auto& c : cases) {
    if (c.xdg)
      setenv("XDG_DATA_HOME", c.xdg, 1);
    else
      unsetenv("XDG_DATA_HOME");
    auto dir = resolve_app_data_dir(app);
    ASSERT_TRUE(dir) << dir.error().text;
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  // Without HOME the password database names the home folder.
  auto dir = resolve_app_data_dir(app);
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, std::filesystem::path(::getpwuid(::getuid())->pw_dir) / ".local/share" /
                      "com.halvane.test");
}

// Expects the resource folder to be the folder holding the running executable, as given by the
// Linux /proc/self/exe link.
TEST(Folders, ResourceFolderIsTheExecutablesFolder) {
  auto dir = resolve_resource_dir();
  ASSERT_TRUE(dir) << dir.error().text;
  EXPECT_EQ(*dir, std::filesystem::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace halvane::framework

namespace halvane::framework {
namespace {

// The provider knows only "/logo-icon.png". "/logo%2Dicon.png/" is percent-decoded and loses its
// trailing slash, so it is served with status 200, the PNG type and the provider's bytes.
// "/cameras/" matches nothing and, with no start page to fall back on, gets status 500 with the
// slashes trimmed from the name in the body.
TEST(LocalScheme, ServesTheResolvedAssetOr500) {
  class OnlyLogo final : public AssetProvider {
    void setup_assets(const AppHandle&) override {}
    std::optional<std::vector<uint8_t>> lookup_asset(std::string_view key) const override {
      if (key == "/logo-icon.png") return std::vector<uint8_t>{0x89, 'P', 'N', 'G'};
      return std::nullopt;
    }
    std::vector<AssetEntry> iter_assets() const override { return {}; }
    std::vector<std::string_view> script_hashes(std::string_view) const override { return {}; }
  };
  auto record = std::make_shared<BackendRecord>();
  std::vector<std::string> log;
  AppContext context = test_context(&log);
  // The context's asset table is replaced before the build, so the backend's local-scheme requests
  // are served by this provider.
  context.asset_table = std::make_unique<OnlyLogo>();
  auto app = build_app(recording_builder(record), std::move(context));
  ASSERT_TRUE(app);
  AssetResponse logo = record->events->asset_request("/logo%2Dicon.png/");
  EXPECT_EQ(logo.status, 200);
  EXPECT_EQ(logo.mime_type, "image/png");
  EXPECT_EQ(logo.body, (std::vector<uint8_t>{0x89, 'P', 'N', 'G'}));
  // Without "/index.html" there is nothing to fall back on.
  AssetResponse missing = record->events->asset_request("/cameras/");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(std::string(missing.body.begin(), missing.body.end()), "asset not found: cameras");
}

}  // namespace
}  // namespace halvane::framework
