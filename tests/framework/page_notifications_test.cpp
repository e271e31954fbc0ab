// Pages' own notifications as the notification plug-in decides them, with the
// program's access rules, a real data folder and recording stand-ins for the
// window's dialog, the page's requests and notifications, and the notifier:
// which page belongs to which site, what is asked and kept, and how a shown
// notification ends on both sides.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/notification_permissions.h"
#include "framework/notification_sites.h"
#include "framework/plugin_notification.h"
#include "manifest/access_rules.h"
#include "support/files.h"
#include "support/recording_app.h"

namespace halvane::framework {
namespace {

using test::TempDir;

constexpr const char* kSplash = "halvane://localhost/index.html";
constexpr const char* kEngine = "http://127.0.0.1:8765/?start=1700000000000";
constexpr const char* kOtherEngine = "http://127.0.0.1:8774/settings/cameras?tab=2#top";
constexpr const char* kForeign = "http://example.com/";

AccessAuthority program_authority() {
  PermissionCatalogue catalogue = build_permission_catalogue();
  AccessRules rules = manifest::build_access_rules(catalogue);
  return AccessAuthority(std::move(catalogue), std::move(rules), false);
}

TEST(NotificationSites, OwnPagesAreTwoSitesAndEveryOtherPageIsForeign) {
  const AccessAuthority authority = program_authority();
  struct Case {
    const char* url;
    const char* window;
    std::optional<NotificationSite> site;
  } cases[] = {
      {kSplash, "main", NotificationSite::local},
      {"halvane://localhost/", "other", NotificationSite::local},
      {kEngine, "main", NotificationSite::remote},
      {kOtherEngine, "main", NotificationSite::remote},
      {kEngine, "other", std::nullopt},  // the rules grant nothing in that window
      {"http://127.0.0.1:8775/", "main", std::nullopt},
      {"https://127.0.0.1:8765/", "main", std::nullopt},
      {"http://localhost:8765/", "main", std::nullopt},
      {"halvane://localhost.evil/", "main", std::nullopt},
      {kForeign, "main", std::nullopt},
      {"not a url", "main", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(notification_site(authority, c.window, c.url), c.site) << c.url << " in " << c.window;
  }
  EXPECT_EQ(site_origins(authority, NotificationSite::local),
            std::vector<std::string>{"halvane://localhost"});
  std::vector<std::string> engine;
  for (int port = 8765; port <= 8774; ++port) {
    engine.push_back("http://127.0.0.1:" + std::to_string(port));
  }
  EXPECT_EQ(site_origins(authority, NotificationSite::remote), engine);
}

// A hand-edited file: every answer that can be read counts (the last of a
// site's), and every line is kept as it was.
TEST(NotificationPermissions, ReadsEveryAnswerItCanAndKeepsEveryLine) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<bool> local, remote;
  } cases[] = {
      {"empty", "", std::nullopt, std::nullopt},
      {"both", "local granted\nremote denied\n", true, false},
      {"no last line end", "remote granted", std::nullopt, true},
      {"duplicates: the last counts", "remote denied\nremote granted\n", std::nullopt, true},
      {"unknown lines", "local yes\nremote  granted\nREMOTE granted\nother granted\nlocal\n",
       std::nullopt, std::nullopt},
      {"Windows line ends", "\r\n\nlocal denied\r\nremote granted\r\n", false, true},
      {"a stray byte spoils its line only",
       "# caf\xe9 notes\nremote granted\nlocal gr\xff"
       "anted\n",
       std::nullopt, true},
      {"NUL byte", "local granted" + std::string(1, '\0') + "\nlocal denied\n", false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto kept = NotificationPermissions::parse(c.text);
    EXPECT_EQ(kept.answer(NotificationSite::local), c.local) << c.name;
    EXPECT_EQ(kept.answer(NotificationSite::remote), c.remote) << c.name;
    const std::string whole = c.text.empty() || c.text.ends_with('\n') ? c.text : c.text + "\n";
    EXPECT_EQ(kept.text(), whole) << c.name;
  }
}

// A new answer takes the place of the site's line that counted; the site's
// other lines go, every other line stays as it was.
TEST(NotificationPermissions, ANewAnswerReplacesOnlyItsSitesLines) {
  struct Case {
    const char* name;
    std::string text;
    NotificationSite site;
    bool granted;
    std::string written;
  } cases[] = {
      {"none yet", "", NotificationSite::remote, true, "remote granted\n"},
      {"after the others", "other granted\nlocal granted", NotificationSite::remote, false,
       "other granted\nlocal granted\nremote denied\n"},
      {"in place, Windows lines kept", "# mine\r\nlocal denied\r\nx\xff\n", NotificationSite::local,
       true, "# mine\r\nlocal granted\nx\xff\n"},
      {"duplicates folded", "remote denied\n# note\nremote granted\nlocal denied\n",
       NotificationSite::remote, false, "# note\nremote denied\nlocal denied\n"},
  };
  for (const auto& c : cases) {
    auto kept = NotificationPermissions::parse(c.text);
    kept.set(c.site, c.granted);
    EXPECT_EQ(kept.answer(c.site), c.granted) << c.name;
    EXPECT_EQ(kept.text(), c.written) << c.name;
    EXPECT_EQ(NotificationPermissions::parse(kept.text()).text(), c.written) << c.name;
  }
}

// ---- The plug-in's decisions ----------------------------------------------

class Runtime final : public AppRuntime {
 public:
  Runtime(std::shared_ptr<test::RecordingWindow> window,
          std::shared_ptr<const platform::Folder> data)
      : window_(std::move(window)), data_(std::move(data)) {
    context_.config.product_name = "Halvane";
    context_.access_authority = program_authority();
  }
  void post_to_ui_thread(std::function<void()> task) override { task(); }
  WindowRef find_window(std::string_view) override { return window_; }
  void exit_app(int) override {}
  const AppContext* context() const override { return &context_; }
  Result<std::shared_ptr<const platform::Folder>> data_folder() const override { return data_; }

 private:
  std::shared_ptr<test::RecordingWindow> window_;
  std::shared_ptr<const platform::Folder> data_;
  AppContext context_;
};

// Keeps every question; the test answers them.
class AskingWindow final : public test::RecordingWindow {
 public:
  void ask(const Question& question, QuestionDone done) override {
    questions.push_back(question);
    waiting.push_back(std::move(done));
  }
  std::vector<Question> questions;
  std::vector<QuestionDone> waiting;
};

// What a page was told: true or false, or "dropped" unanswered (a denial).
struct Told {
  std::vector<std::string> answers;
};

class RecordingPermission final : public PermissionReply {
 public:
  explicit RecordingPermission(std::shared_ptr<Told> told) : told_(std::move(told)) {}
  ~RecordingPermission() override {
    if (!sent_) told_->answers.push_back("dropped");
  }
  void send(bool allow) override {
    sent_ = true;
    told_->answers.push_back(allow ? "granted" : "denied");
  }

 private:
  std::shared_ptr<Told> told_;
  bool sent_ = false;
};

// A page's notification. Closed by either side, it tells its watcher at
// once, as WebKit does.
class RecordingPageNotification final : public PageNotification {
 public:
  RecordingPageNotification(std::string title, std::vector<std::string>& log)
      : title_(std::move(title)), log_(log) {}
  std::string title() const override { return title_; }
  std::string body() const override { return "Camera 3"; }
  void on_closed(std::function<void()> closed) override { closed_ = std::move(closed); }
  void close() override {
    log_.push_back("page told to close " + title_);
    closed_by_page();
  }
  void click() override { log_.push_back("page clicked " + title_); }
  // The watcher may release this object.
  void closed_by_page() {
    if (auto closed = std::exchange(closed_, nullptr)) closed();
  }

 private:
  std::string title_;
  std::vector<std::string>& log_;
  std::function<void()> closed_;
};

class HeldNotifier final : public platform::Notifier {
 public:
  explicit HeldNotifier(std::vector<std::string>& log) : log_(log) {}
  void show(const std::string& title, const std::string& body, Handlers handlers) override {
    log_.push_back("show " + title + " / " + body);
    held.push_back(std::move(handlers));
  }
  void close(platform::NotificationKey key) override {
    log_.push_back("desktop closed " + std::to_string(key));
  }
  std::vector<Handlers> held;

 private:
  std::vector<std::string>& log_;
};

class PageNotificationsTest : public ::testing::Test {
 protected:
  PageNotificationsTest() { start_run(); }

  // A run of the program: a new plug-in over the same data folder.
  void start_run() {
    plugin.reset();
    window = std::make_shared<AskingWindow>();
    auto folder = platform::Folder::open_private(scratch.path() / "data");
    EXPECT_TRUE(folder) << folder.error().text;
    runtime = std::make_shared<Runtime>(
        window, std::make_shared<const platform::Folder>(std::move(*folder)));
    app = std::make_unique<AppHandle>(runtime);
    plugin = make_notification_plugin(
        [this](const std::string& name) {
          log.push_back("notifier for " + name);
          auto made = std::make_unique<HeldNotifier>(log);
          notifier = made.get();
          return made;
        },
        [this](const AppHandle&) { log.push_back("window brought forward"); });
    ASSERT_TRUE(plugin->setup(*app));
    handler = plugin->page_notifications();
    ASSERT_NE(handler, nullptr);
  }

  std::shared_ptr<Told> request(const std::string& url) {
    auto told = std::make_shared<Told>();
    handler->permission_requested(*app, window, url, std::make_unique<RecordingPermission>(told));
    return told;
  }
  // The page's notification, alive until either side has closed it.
  RecordingPageNotification* shown(const std::string& url, const std::string& title) {
    auto page = std::make_unique<RecordingPageNotification>(title, log);
    RecordingPageNotification* seen = page.get();
    handler->notification_shown(*app, window, url, std::move(page));
    return seen;
  }
  std::string kept_file() {
    return test::read_bytes(scratch.path() / "data/notification_permissions");
  }

  TempDir scratch;
  std::vector<std::string> log;
  std::shared_ptr<AskingWindow> window;
  std::shared_ptr<Runtime> runtime;
  std::unique_ptr<AppHandle> app;
  std::unique_ptr<Plugin> plugin;
  PageNotificationHandler* handler = nullptr;
  HeldNotifier* notifier = nullptr;
};

using Answers = std::vector<std::string>;

TEST_F(PageNotificationsTest, EachSiteIsAskedUntilItAnswersAndTheAnswerIsKept) {
  // A foreign page: denied at once, unasked.
  EXPECT_EQ(request(kForeign)->answers, Answers{"denied"});
  EXPECT_TRUE(window->questions.empty());

  // An engine page: the question names the page; a dismissed dialog denies
  // that request and keeps nothing.
  auto first = request(kEngine);
  ASSERT_EQ(window->questions.size(), 1u);
  const Question& q = window->questions[0];
  EXPECT_NE(q.detail.find(kEngine), std::string::npos) << q.detail;
  EXPECT_EQ(q.refuse, "_Deny");
  EXPECT_TRUE(first->answers.empty()) << "answered before the user did";
  window->waiting[0](std::nullopt);
  EXPECT_EQ(first->answers, Answers{"denied"});
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "data/notification_permissions"));

  // Asked again, allowed: kept for every engine address.
  auto second = request(kEngine);
  ASSERT_EQ(window->waiting.size(), 2u);
  window->waiting[1](true);
  EXPECT_EQ(second->answers, Answers{"granted"});
  EXPECT_EQ(kept_file(), "remote granted\n");
  EXPECT_EQ(request(kOtherEngine)->answers, Answers{"granted"});

  // The local pages are a site of their own.
  auto local = request(kSplash);
  ASSERT_EQ(window->waiting.size(), 3u);
  window->waiting[2](false);
  EXPECT_EQ(local->answers, Answers{"denied"});
  // A new site's line goes after the others.
  EXPECT_EQ(kept_file(), "remote granted\nlocal denied\n");
  EXPECT_EQ(window->questions.size(), 3u);

  // The next run knows them before any page runs, and asks nothing.
  start_run();
  NotificationOrigins known = handler->known_origins(*app);
  EXPECT_EQ(known.denied, std::vector<std::string>{"halvane://localhost"});
  ASSERT_EQ(known.allowed.size(), 10u);
  EXPECT_EQ(known.allowed.front(), "http://127.0.0.1:8765");
  EXPECT_EQ(request(kEngine)->answers, Answers{"granted"});
  EXPECT_EQ(request(kSplash)->answers, Answers{"denied"});
  EXPECT_TRUE(window->questions.empty());
}

TEST_F(PageNotificationsTest, AnAnswerAfterThePlugInHasGoneIsGivenButNotKept) {
  auto asked = request(kEngine);
  ASSERT_EQ(window->waiting.size(), 1u);
  QuestionDone done = std::move(window->waiting[0]);
  plugin.reset();
  done(true);
  EXPECT_EQ(asked->answers, Answers{"granted"});
  EXPECT_FALSE(std::filesystem::exists(scratch.path() / "data/notification_permissions"));
}

TEST_F(PageNotificationsTest, OnlyPermittedPagesReachTheDesktopAndEitherSideEndsBoth) {
  (void)request(kEngine);
  window->waiting[0](true);
  log.clear();

  // A site that has not answered, and a foreign one: closed, never shown.
  shown(kSplash, "local");
  shown(kForeign, "foreign");
  EXPECT_EQ(log, (Answers{"page told to close local", "page told to close foreign"}));
  log.clear();

  auto* a = shown(kEngine, "A");
  auto* b = shown(kEngine, "B");
  shown(kOtherEngine, "C");
  shown(kEngine, "D");
  EXPECT_EQ(log, (Answers{"show A / Camera 3", "show B / Camera 3", "show C / Camera 3",
                          "show D / Camera 3"}));
  ASSERT_EQ(notifier->held.size(), 4u);
  log.clear();

  // The page closes A once the desktop has it, and B before: the desktop's
  // go as soon as their ids are known.
  notifier->held[0].shown(11u);
  a->closed_by_page();
  b->closed_by_page();
  EXPECT_EQ(log, Answers{"desktop closed 11"});
  notifier->held[1].shown(12u);
  EXPECT_EQ(log, (Answers{"desktop closed 11", "desktop closed 12"}));
  log.clear();

  // A click on C on the desktop: the window comes forward and the page
  // hears it. The desktop then ends C; the service refuses D: the pages' go.
  notifier->held[2].shown(13u);
  notifier->held[2].clicked();
  EXPECT_EQ(log, (Answers{"window brought forward", "page clicked C"}));
  log.clear();
  notifier->held[2].closed();
  notifier->held[3].shown(Error::message("the notification service did not answer"));
  EXPECT_EQ(log, (Answers{"page told to close C", "page told to close D"}));
  log.clear();

  // A click that comes after the page's notification has ended still
  // brings the window forward, and tells no page.
  notifier->held[0].clicked();
  EXPECT_EQ(log, Answers{"window brought forward"});
}

// The file edited by hand: what it says holds without a question, and a new
// answer is written with every other line kept. One that cannot be read (a
// link, which is never followed) gives no answers and is never replaced.
TEST_F(PageNotificationsTest, AHandEditedFileKeepsItsLinesAcrossTheProgramsWrites) {
  const std::string edited = "# kept by hand\r\nlocal granted\r\nn\xf6tes\n";
  test::write_bytes(scratch.path() / "data/notification_permissions", edited);
  start_run();
  EXPECT_EQ(request(kSplash)->answers, Answers{"granted"});
  (void)request(kEngine);
  ASSERT_EQ(window->waiting.size(), 1u);
  window->waiting[0](false);
  EXPECT_EQ(kept_file(), edited + "remote denied\n");

  std::filesystem::remove(scratch.path() / "data/notification_permissions");
  test::write_bytes(scratch.path() / "elsewhere", "local granted\n");
  std::filesystem::create_symlink(scratch.path() / "elsewhere",
                                  scratch.path() / "data/notification_permissions");
  start_run();
  auto local = request(kSplash);
  ASSERT_EQ(window->waiting.size(), 1u);
  window->waiting[0](true);
  EXPECT_EQ(local->answers, Answers{"granted"});
  EXPECT_EQ(request(kSplash)->answers, Answers{"granted"}) << "kept for the run";
  EXPECT_TRUE(std::filesystem::is_symlink(scratch.path() / "data/notification_permissions"));
  EXPECT_EQ(test::read_bytes(scratch.path() / "elsewhere"), "local granted\n");
}

}  // namespace
}  // namespace halvane::framework
