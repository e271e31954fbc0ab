/*
 * Decides page calls by classifying the caller's URL once, as local or parsed remote, and testing
 * it against the operation's rules: a matching denial refuses, otherwise every matching allowing
 * rule is collected and none refuses. A local page calling the application's own command skips the
 * rules unless own commands are ruled. OwnPages gathers once the distinct remote patterns that
 * allowing rules grant a window.
 */
#include "framework/access.h"

#include <set>

namespace halvane::framework {
namespace {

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
    // The URL is moved into the page first, so the components view the page's own copy rather than
    // a local about to be destroyed.
    page.url = std::move(url.value());
    page.components = UrlPattern::components_of(*page.url, page.port);
  }
}

// A rule grants a window when any web view pattern matches the web view label or any window
// pattern matches the window label; with both lists empty it grants none.
bool grants_window(const AccessRule& rule, std::string_view webview_label,
                   std::string_view window_label) {
  for (const GlobPattern& g : rule.webview_patterns) {
    if (g.matches(webview_label)) return true;
  }
  for (const GlobPattern& g : rule.window_patterns) {
    if (g.matches(window_label)) return true;
  }
  return false;
}

bool rule_matches(const AccessRule& rule, const CallingPage& page, const PageCall& call) {
  bool origin = std::visit(
      [&](const auto& o) -> bool {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, LocalOrigin>) {
          // A local page matches only local rules; a remote rule never matches it, even when its
          // pattern would fit the URL.
          return page.local;
        } else {
          return !page.local && page.url && o.pattern->matches(page.components);
        }
      },
      rule.page_origin);
  return origin && grants_window(rule, call.webview_label, call.window_label);
}

}  // namespace

Result<AccessRule> local_page_rule(std::string_view window_glob) {
  auto window = compile_glob(window_glob);
  if (!window) return window.error();
  AccessRule rule;
  rule.window_patterns.push_back(std::move(*window));
  rule.page_origin = LocalOrigin{};
  return rule;
}

Result<AccessRule> remote_page_rule(std::string_view url_pattern, std::string_view window_glob) {
  auto pattern = compile_url_pattern(url_pattern);
  if (!pattern) return pattern.error();
  auto window = compile_glob(window_glob);
  if (!window) return window.error();
  AccessRule rule;
  rule.window_patterns.push_back(std::move(*window));
  // The text is kept beside the compiled pattern so OwnPages can take each pattern once.
  rule.page_origin = RemoteOrigin{std::string(url_pattern),
                                  std::make_shared<const UrlPattern>(std::move(*pattern))};
  return rule;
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

  // Own commands of local pages bypass the rules entirely unless the application rules them.
  if (call.target == CallTarget::Application && page.local && !authority.own_commands_ruled()) {
    decision.verdict = AccessDecision::ToHandler;
    return decision;
  }

  const AccessRules& rules = authority.rules();
  const std::string_view key = call.operation;
  // Denying rules are checked first, so one matching denial wins over any number of allowing
  // rules.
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
  // An operation with no allowing entry, or none that matches, gets the same refusal text as a
  // denial.
  if (decision.matched.empty()) {
    decision.error = command_not_allowed(call.operation);
    return decision;
  }
  decision.verdict = AccessDecision::Allowed;
  return decision;
}

OwnPages::OwnPages(const AccessAuthority& authority, std::string_view window_label) {
  std::set<std::string_view> seen;
  for (const auto& [operation, rules] : authority.rules().allowed_operations) {
    for (const AccessRule& rule : rules) {
      const auto* remote = std::get_if<RemoteOrigin>(&rule.page_origin);
      // The window's label is passed as both labels, since a web view here carries its window's
      // label.
      if (!remote || !grants_window(rule, window_label, window_label)) continue;
      if (seen.insert(remote->text).second) remote_.push_back(remote->pattern);
    }
  }
}

bool OwnPages::contains(std::string_view page_url) const {
  CallingPage page;
  classify(page_url, page);
  if (page.local) return true;
  if (!page.url) return false;
  for (const auto& pattern : remote_) {
    if (pattern->matches(page.components)) return true;
  }
  return false;
}

}  // namespace halvane::framework
