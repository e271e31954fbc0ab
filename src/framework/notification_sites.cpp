/*
 * Decides which notification site a page belongs to and lists each site's origins. The local site
 * has one fixed origin. The remote site gathers the exact origins of the access rules that admit
 * remote pages, and skips any rule whose scheme, host or port holds a wildcard.
 */
#include "framework/notification_sites.h"

#include <algorithm>
#include <variant>

namespace halvane::framework {
namespace {

// The component's one fixed text; none when it holds a wildcard.
std::optional<std::string> fixed(const UrlPattern& pattern, UrlPattern::Component component) {
  const auto& parts = pattern.component(component).parts;
  // Exactly one part counts as fixed text; any other count gives none, so the pattern names no
  // single origin.
  if (parts.size() != 1) return std::nullopt;
  return parts.front();
}

std::optional<std::string> origin_of(const UrlPattern& pattern) {
  auto scheme = fixed(pattern, UrlPattern::Protocol);
  auto host = fixed(pattern, UrlPattern::Hostname);
  auto port = fixed(pattern, UrlPattern::Port);
  if (!scheme || !host || !port || scheme->empty() || host->empty()) return std::nullopt;
  return *scheme + "://" + *host + (port->empty() ? "" : ":" + *port);
}

}  // namespace

std::optional<NotificationSite> notification_site(const AccessAuthority& authority,
                                                  std::string_view window_label,
                                                  std::string_view page_url) {
  // Local pages are checked first, so a local page is never reported as remote.
  if (is_local_page(page_url)) return NotificationSite::local;
  if (OwnPages(authority, window_label).contains(page_url)) return NotificationSite::remote;
  return std::nullopt;
}

std::vector<std::string> site_origins(const AccessAuthority& authority, NotificationSite site) {
  if (site == NotificationSite::local) return {std::string(kLocalOrigin)};
  std::vector<std::string> origins;
  for (const auto& [operation, rules] : authority.rules().allowed_operations) {
    for (const AccessRule& rule : rules) {
      const auto* remote = std::get_if<RemoteOrigin>(&rule.page_origin);
      if (!remote) continue;
      auto origin = origin_of(*remote->pattern);
      // The linear search keeps each origin once, at the first rule that names it.
      if (origin && std::find(origins.begin(), origins.end(), *origin) == origins.end()) {
        origins.push_back(std::move(*origin));
      }
    }
  }
  return origins;
}

}  // namespace halvane::framework
