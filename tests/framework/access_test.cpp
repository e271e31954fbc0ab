// The permission catalogue, the rule makers, and the check of page calls
// against the program's rules: which page in which window may call what.
#include "framework/access.h"

#include <gtest/gtest.h>

#include <set>

#include "manifest/access_rules.h"

namespace halvane::framework {
namespace {

// The program's own rules, as the framework gets them.
AccessAuthority program_authority(bool own_commands_ruled) {
  PermissionCatalogue catalogue = build_permission_catalogue();
  AccessRules rules = manifest::build_access_rules(catalogue);
  return AccessAuthority(std::move(catalogue), std::move(rules), own_commands_ruled);
}

const AccessAuthority& authority() {
  static const AccessAuthority a = program_authority(false);
  return a;
}

constexpr const char* kSplash = "halvane://localhost/index.html";
constexpr const char* kEngine = "http://127.0.0.1:8765/?start=1700000000000";

AccessDecision call(std::string_view op, std::string_view url, std::string_view window = "main",
                    CallTarget target = CallTarget::Framework) {
  return check_page_call(authority(), PageCall{op, target, url, window, window});
}

TEST(PermissionCatalogue, ManifestsPermissionsAndDefaultSets) {
  PermissionCatalogue c = build_permission_catalogue();
  struct Row {
    const char* name;
    size_t permissions, commands, defaults;
  };
  // In the catalogue's order; the umbrella set "base" holds the nine area
  // defaults.
  const Row rows[] = {{"autostart", 6, 3, 3},       {"base", 0, 0, 9},
                      {"base:app", 32, 16, 8},      {"base:event", 8, 4, 4},
                      {"base:image", 10, 5, 5},     {"base:menu", 44, 22, 22},
                      {"base:path", 16, 8, 8},      {"base:resource", 2, 1, 1},
                      {"base:tray", 24, 12, 12},    {"base:webview", 36, 18, 4},
                      {"base:window", 158, 79, 28}, {"dialog", 10, 3, 3},
                      {"notification", 34, 17, 17}};
  ASSERT_EQ(c.size(), std::size(rows));
  size_t i = 0, permissions = 0, commands = 0;
  for (const auto& [name, m] : c) {
    const Row& r = rows[i++];
    EXPECT_EQ(name, r.name);
    std::set<std::string_view> cmds;
    for (const auto& [pname, p] : m.permissions) {
      EXPECT_EQ(pname, p.name);
      EXPECT_EQ(p.allow, pname.rfind("allow-", 0) == 0) << pname;
      cmds.insert(p.command);
    }
    EXPECT_EQ(m.permissions.size(), r.permissions) << name;
    EXPECT_EQ(cmds.size(), r.commands) << name;
    EXPECT_EQ(m.default_set.name, "default");
    EXPECT_EQ(m.default_set.members.size(), r.defaults) << name;
    // Every member names an allowing permission of its own manifest, or the
    // default set of another manifest.
    for (std::string_view member : m.default_set.members) {
      if (name == "base") {
        EXPECT_TRUE(c.count(member.substr(0, member.rfind(':')))) << member;
      } else {
        auto it = m.permissions.find(member);
        ASSERT_NE(it, m.permissions.end()) << name << " " << member;
        EXPECT_TRUE(it->second.allow) << member;
      }
    }
    permissions += m.permissions.size();
    commands += cmds.size();
  }
  EXPECT_EQ(permissions, 380u);
  EXPECT_EQ(commands, 188u);
}

TEST(GrantedOperations, PermissionsAndSetsResolveToOperations) {
  const PermissionCatalogue c = build_permission_catalogue();
  struct Case {
    std::vector<std::string_view> permissions;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {{"dialog:allow-open"}, {"dialog.open"}},
      // A manifest's set; its members in identifier order, each once.
      {{"dialog:default", "dialog:allow-open"}, {"dialog.message", "dialog.open", "dialog.save"}},
      // Several permissions of one command grant it once.
      {{"dialog:allow-ask", "dialog:allow-confirm"}, {"dialog.message"}},
      {{"base:resource:default", "autostart:allow-is-enabled"},
       {"autostart.is_enabled", "resource.close"}},
      {{}, {}},
  };
  for (const Case& k : cases) {
    auto ops = granted_operations(c, k.permissions);
    ASSERT_TRUE(ops) << ops.error().text;
    EXPECT_EQ(*ops, k.operations);
  }
  // The umbrella set reaches through the area sets.
  auto base = granted_operations(c, std::vector<std::string_view>{"base:default"});
  ASSERT_TRUE(base);
  EXPECT_EQ(base->size(), 92u);
}

TEST(GrantedOperations, AnUnknownOrDenyingPermissionIsAnErrorThatNamesIt) {
  const PermissionCatalogue c = build_permission_catalogue();
  const struct {
    std::string_view permission;
    const char* error;
  } cases[] = {
      {"dialog:allow-nothing", "no permission dialog:allow-nothing in the catalogue"},
      {"nowhere:default", "no permission nowhere:default in the catalogue"},
      {"allow-open", "no permission allow-open in the catalogue"},
      {"", "no permission  in the catalogue"},
      {"dialog:deny-open", "the permission dialog:deny-open denies its command; it grants nothing"},
  };
  for (const auto& k : cases) {
    const std::string_view permissions[] = {"dialog:allow-open", k.permission};
    auto ops = granted_operations(c, permissions);
    ASSERT_FALSE(ops) << k.permission;
    EXPECT_EQ(ops.error().text, k.error);
  }
}

TEST(PageRules, EachRuleCompilesItsOwnPatterns) {
  auto local = local_page_rule("main");
  ASSERT_TRUE(local) << local.error().text;
  EXPECT_TRUE(std::holds_alternative<LocalOrigin>(local->page_origin));
  ASSERT_EQ(local->window_patterns.size(), 1u);
  EXPECT_EQ(local->window_patterns[0].text(), "main");
  EXPECT_TRUE(local->webview_patterns.empty());
  EXPECT_FALSE(local->scope_key);

  auto a = remote_page_rule("http://127.0.0.1:9000/*", "w*");
  auto b = remote_page_rule("http://127.0.0.1:9000/*", "w*");
  ASSERT_TRUE(a && b);
  const auto& origin = std::get<RemoteOrigin>(a->page_origin);
  EXPECT_EQ(origin.text, "http://127.0.0.1:9000/*");
  EXPECT_EQ(origin.pattern->text(), origin.text);
  EXPECT_EQ(a->window_patterns.at(0).text(), "w*");
  EXPECT_NE(origin.pattern, std::get<RemoteOrigin>(b->page_origin).pattern);

  // A pattern that does not compile gives its own error.
  EXPECT_EQ(local_page_rule("[main").error(), compile_glob("[main").error());
  EXPECT_EQ(remote_page_rule("http://127.0.0.1:9000/*", "[main").error(),
            compile_glob("[main").error());
  EXPECT_EQ(remote_page_rule("http://[::1/*", "main").error(),
            compile_url_pattern("http://[::1/*").error());
}

TEST(CheckPageCall, PolicyTable) {
  struct Case {
    const char* op;
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      // Granted operations: local pages and engine pages.
      {"window.title", kSplash, true},
      {"window.title", kEngine, true},
      {"window.toggle_maximize", kEngine, true},
      {"dialog.open", kSplash, true},
      {"dialog.open", kEngine, true},
      {"menu.popup", "http://127.0.0.1:8770/x", true},
      {"app.version", "http://127.0.0.1:8774/settings/cameras?tab=2#top", true},
      {"webview.toggle_devtools", kEngine, true},
      // Everything else: refused to every page.
      {"dialog.save", kSplash, false},
      {"dialog.message", kSplash, false},
      {"dialog.message", kEngine, false},
      {"notification.notify", kSplash, false},
      {"notification.request_permission", kEngine, false},
      {"autostart.enable", kSplash, false},
      {"autostart.is_enabled", kEngine, false},
      {"window.set_title", kSplash, false},
      {"window.hide", kEngine, false},
      {"window.close", kSplash, false},
      {"window.set_position", kEngine, false},
      {"webview.create", kSplash, false},
      {"app.exit", kSplash, false},
      {"app.hide", kEngine, false},
      {"window.no_such_command", kSplash, false},
      // Other addresses: nothing.
      {"window.title", "http://127.0.0.1:8775/", false},
      {"window.title", "http://localhost:8765/", false},
      {"window.title", "https://127.0.0.1:8765/", false},
      {"window.title", "http://127.0.0.1.evil.example:8765/", false},
      {"window.title", "http://127.0.0.1:8765@evil.example/", false},
      {"window.title", "https://evil.example/", false},
      {"window.title", "http://localhost/index.html", false},
      {"window.title", "halvane://evil.example/", false},
      {"window.title", "about:blank", false},
      {"window.title", "", false},
  };
  for (const Case& c : cases) {
    AccessDecision d = call(c.op, c.url);
    if (c.allowed) {
      EXPECT_EQ(d.verdict, AccessDecision::Allowed) << c.op << " from " << c.url;
      EXPECT_EQ(d.matched.size(), 1u) << c.op << " from " << c.url;
    } else {
      EXPECT_EQ(d.verdict, AccessDecision::Refused) << c.op << " from " << c.url;
      EXPECT_EQ(d.error, "Command " + std::string(c.op) + " not allowed by ACL");
    }
  }
}

TEST(CheckPageCall, MatchedRuleIsThePortsOwn) {
  const auto& list = authority().rules().allowed_operations.at("window.title");
  EXPECT_EQ(call("window.title", kSplash).matched.at(0), &list[0]);
  EXPECT_EQ(call("window.title", "http://127.0.0.1:8774/settings/cameras?tab=2#top").matched.at(0),
            &list[10]);
  EXPECT_EQ(call("window.title", "http://0x7f.1:08767/").matched.at(0), &list[3]);
}

TEST(CheckPageCall, OnlyTheWindowLabelledMainIsGranted) {
  for (const char* label : {"Main", "MAIN", "main2", "mai", "", "other", "main/"}) {
    EXPECT_EQ(call("window.title", kSplash, label).verdict, AccessDecision::Refused) << label;
    EXPECT_EQ(call("window.title", kEngine, label).verdict, AccessDecision::Refused) << label;
  }
}

TEST(CheckPageCall, OwnCommandsReachTheHandlerFromLocalPagesOnly) {
  for (const char* op : {"autostart", "notify", "no_such_command"}) {
    AccessDecision local = call(op, kSplash, "main", CallTarget::Application);
    EXPECT_EQ(local.verdict, AccessDecision::ToHandler) << op;
    EXPECT_TRUE(local.matched.empty());
    // The bypass does not depend on the window: the rules are not consulted.
    EXPECT_EQ(call(op, kSplash, "other", CallTarget::Application).verdict,
              AccessDecision::ToHandler);
    for (const char* url : {kEngine, "http://127.0.0.1:8774/", "https://evil.example/"}) {
      AccessDecision remote = call(op, url, "main", CallTarget::Application);
      EXPECT_EQ(remote.verdict, AccessDecision::Refused) << op << " " << url;
      EXPECT_EQ(remote.error, "Command " + std::string(op) + " not allowed by ACL");
    }
  }
  EXPECT_EQ(command_not_found("x"), "Command x not found");
}

TEST(CheckPageCall, RulingOwnCommandsSendsThemThroughTheRules) {
  AccessAuthority ruled = program_authority(true);
  AccessDecision d =
      check_page_call(ruled, PageCall{"notify", CallTarget::Application, kSplash, "main", "main"});
  EXPECT_EQ(d.verdict, AccessDecision::Refused);
}

TEST(CheckPageCall, AForeignPageIsRefusedEveryOperationWhateverItsName) {
  for (const char* op : {"ipc.fetch_channel", "window.title", "dialog.open", "notify"}) {
    for (CallTarget target : {CallTarget::Framework, CallTarget::Application}) {
      EXPECT_EQ(call(op, "https://evil.example/", "main", target).verdict, AccessDecision::Refused)
          << op;
    }
  }
}

TEST(LocalPages, OnlyTheFrameworksOwnSchemeAndHost) {
  EXPECT_TRUE(is_local_page("halvane://localhost/"));
  EXPECT_TRUE(is_local_page("HALVANE://localhost/logo-icon.png?x#y"));
  EXPECT_TRUE(is_local_page("halvane://localhost"));
  for (const char* url :
       {"halvane://localhost.evil/", "halvane://LOCALHOST/", "http://localhost/",
        "https://localhost/", "halvane:localhost", "halvane://user@evil/",
        "halvane://localhost:99/", "halvane://localhost:0/", "halvane://u@localhost/",
        "halvane://u:p@localhost/", "halvane://:p@localhost/", "halvane://local%68ost/"}) {
    EXPECT_FALSE(is_local_page(url)) << url;
  }
}

TEST(OwnPages, LocalPagesAndTheRemotePagesGrantedToTheWindowOnly) {
  const OwnPages main(authority(), "main");
  const OwnPages other(authority(), "other");
  struct Row {
    const char* url;
    bool main, other;
  };
  const Row rows[] = {
      {kSplash, true, true},
      {"halvane://localhost/", true, true},
      {kEngine, true, false},
      {"http://127.0.0.1:8774/cameras/3#live", true, false},
      {"http://127.0.0.1:8775/", false, false},
      {"http://127.0.0.1:8764/", false, false},
      {"https://127.0.0.1:8765/", false, false},
      {"http://localhost:8765/", false, false},
      {"http://127.0.0.1:8765.evil.example/", false, false},
      {"https://evil.example/?http://127.0.0.1:8765/", false, false},
      {"halvane://localhost.evil/", false, false},
      {"about:blank", false, false},
      {"data:text/html,<p>hi</p>", false, false},
      {"blob:http://127.0.0.1:8765/0d1e2f", false, false},
      {"", false, false},
      {"not a url", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(main.contains(r.url), r.main) << r.url;
    EXPECT_EQ(other.contains(r.url), r.other) << r.url;
  }
}

TEST(OwnPages, OnlyAllowingRulesGrantAPage) {
  AccessRules rules;
  rules.allowed_operations["window.title"].push_back(
      unwrap(remote_page_rule("https://granted.example/*", "main")));
  rules.denied_operations["window.title"].push_back(
      unwrap(remote_page_rule("https://denied.example/*", "main")));
  const OwnPages pages(AccessAuthority(build_permission_catalogue(), std::move(rules), false),
                       "main");
  EXPECT_TRUE(pages.contains("https://granted.example/a"));
  EXPECT_FALSE(pages.contains("https://denied.example/a"));
}

}  // namespace
}  // namespace halvane::framework
