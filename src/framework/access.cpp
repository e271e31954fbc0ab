#include "framework/access.h"

#include <array>
#include <source_location>

#include "base/panic.h"

namespace halvane::framework {
namespace {

constexpr std::array<std::string_view, 10> kEnginePatterns = {
    "http://127.0.0.1:8765/*", "http://127.0.0.1:8766/*", "http://127.0.0.1:8767/*",
    "http://127.0.0.1:8768/*", "http://127.0.0.1:8769/*", "http://127.0.0.1:8770/*",
    "http://127.0.0.1:8771/*", "http://127.0.0.1:8772/*", "http://127.0.0.1:8773/*",
    "http://127.0.0.1:8774/*"};

constexpr std::string_view kWindowLabel = "main";

// The calling page as the rules see it: local, or remote with its URL.
struct CallingPage {
  bool local = false;
  std::optional<Url> url;  // remote pages; none when the URL does not parse
  std::string port;
  UrlPattern::Components components;  // views into `url` and `port`

  CallingPage() = default;
  CallingPage(const CallingPage&) = delete;  // the views must not dangle
  CallingPage& operator=(const CallingPage&) = delete;
};

void classify(std::string_view page_url, CallingPage& page) {
  auto url = parse_url(page_url);
  if (!url.ok()) return;
  // Exactly the addresses that the local scheme serves: no port, no user
  // name or password, the host as it is written.
  if (url->scheme == kLocalScheme && url->host && *url->host == kLocalHost && !url->port &&
      url->username.empty() && url->password.empty()) {
    page.local = true;
  } else {
    page.url = std::move(url.value());
    page.components = UrlPattern::components_of(*page.url, page.port);
  }
}

bool rule_matches(const AccessRule& rule, const CallingPage& page, const PageCall& call) {
  bool origin = std::visit(
      [&](const auto& o) -> bool {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, LocalOrigin>) {
          return page.local;
        } else {
          return !page.local && page.url && o.pattern->matches(page.components);
        }
      },
      rule.page_origin);
  if (!origin) return false;
  for (const GlobPattern& g : rule.webview_patterns) {
    if (g.matches(call.webview_label)) return true;
  }
  for (const GlobPattern& g : rule.window_patterns) {
    if (g.matches(call.window_label)) return true;
  }
  return false;
}

}  // namespace

AccessRules build_access_rules() {
  AccessRules rules;
  for (const std::string& op : granted_operations()) {
    std::vector<AccessRule> list;
    list.reserve(1 + kEnginePatterns.size());
    AccessRule local;
    local.window_patterns.push_back(unwrap(compile_glob(kWindowLabel)));
    local.page_origin = LocalOrigin{};
    list.push_back(std::move(local));
    for (std::string_view text : kEnginePatterns) {
      auto pattern = std::make_shared<const UrlPattern>(unwrap(compile_url_pattern(text)));
      AccessRule remote;
      remote.window_patterns.push_back(unwrap(compile_glob(kWindowLabel)));
      remote.page_origin = RemoteOrigin{std::string(text), std::move(pattern)};
      list.push_back(std::move(remote));
    }
    rules.allowed_operations.emplace(op, std::move(list));
  }
  return rules;
}

AccessAuthority::AccessAuthority(PermissionCatalogue catalogue, AccessRules rules,
                                 bool own_commands_ruled)
    : catalogue_(std::move(catalogue)),
      rules_(std::move(rules)),
      own_commands_ruled_(own_commands_ruled) {}

bool is_local_page(std::string_view page_url) {
  CallingPage page;
  classify(page_url, page);
  return page.local;
}

std::string command_not_found(std::string_view operation) {
  return "Command " + std::string(operation) + " not found";
}

std::string command_not_allowed(std::string_view operation) {
  return "Command " + std::string(operation) + " not allowed by ACL";
}

AccessDecision check_page_call(const AccessAuthority& authority, const PageCall& call) {
  AccessDecision decision;
  CallingPage page;
  classify(call.page_url, page);

  if (call.target == CallTarget::Application && page.local && !authority.own_commands_ruled()) {
    decision.verdict = AccessDecision::ToHandler;
    return decision;
  }

  const AccessRules& rules = authority.rules();
  const std::string_view key = call.operation;
  if (auto denied = rules.denied_operations.find(key); denied != rules.denied_operations.end()) {
    for (const AccessRule& rule : denied->second) {
      if (rule_matches(rule, page, call)) {
        decision.error = command_not_allowed(call.operation);
        return decision;
      }
    }
  }
  if (auto allowed = rules.allowed_operations.find(key);
      allowed != rules.allowed_operations.end()) {
    for (const AccessRule& rule : allowed->second) {
      if (rule_matches(rule, page, call)) decision.matched.push_back(&rule);
    }
  }
  if (decision.matched.empty()) {
    decision.error = command_not_allowed(call.operation);
    return decision;
  }
  decision.verdict = AccessDecision::Allowed;
  return decision;
}

}  // namespace halvane::framework
