// The program's access rules as the manifest builds them.
#include "manifest/access_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <variant>

namespace halvane::manifest {
namespace {

using framework::AccessRule;
using framework::AccessRules;
using framework::build_permission_catalogue;
using framework::LocalOrigin;
using framework::RemoteOrigin;

TEST(AccessRules, NinetyThreeOperationsWithElevenRulesEach) {
  AccessRules rules = build_access_rules(build_permission_catalogue());
  EXPECT_TRUE(rules.denied_operations.empty());
  EXPECT_TRUE(rules.operation_scopes.empty());
  EXPECT_TRUE(rules.global_scopes.empty());
  ASSERT_EQ(rules.allowed_operations.size(), 93u);
  std::map<std::string, int> families;
  for (const auto& [op, list] : rules.allowed_operations) {
    families[op.substr(0, op.find('.'))]++;
    ASSERT_EQ(list.size(), 11u) << op;
    for (size_t i = 0; i < list.size(); ++i) {
      const AccessRule& r = list[i];
      EXPECT_FALSE(r.scope_key);
      EXPECT_TRUE(r.webview_patterns.empty());
      ASSERT_EQ(r.window_patterns.size(), 1u);
      EXPECT_EQ(r.window_patterns[0].text(), "main");
      if (i == 0) {
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(r.page_origin));
      } else {
        const auto& remote = std::get<RemoteOrigin>(r.page_origin);
        EXPECT_EQ(remote.text, "http://127.0.0.1:" + std::to_string(8764 + i) + "/*");
        EXPECT_EQ(remote.pattern->text(), remote.text);
      }
    }
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"dialog", 1},   {"event", 4}, {"image", 5},   {"menu", 22},
      {"path", 8}, {"resource", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(families, expected);
  // Each rule owns its compiled patterns.
  const auto& a = rules.allowed_operations.begin()->second;
  const auto& b = std::next(rules.allowed_operations.begin())->second;
  EXPECT_NE(std::get<RemoteOrigin>(a[1].page_origin).pattern,
            std::get<RemoteOrigin>(b[1].page_origin).pattern);
}

}  // namespace
}  // namespace halvane::manifest
