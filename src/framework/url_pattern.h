// URL patterns (URL Pattern standard) for the remote page origins of access
// rules.
//
// Supported syntax: an absolute constructor string
//   protocol "://" [username [":" password] "@"] hostname [":" port]
//   [pathname] ["?" search] ["#" hash]
// where every component is fixed text and "*" wildcards (any run of
// characters). Named groups (":id"), regular-expression groups "(...)",
// groups "{...}", modifiers "?" "+" after a part, escapes and relative
// patterns are refused with a compile error that names the construct.
// Components the text does not give: username and password are wildcards;
// a missing or empty search or hash, and a missing, empty or "/" pathname,
// become wildcards too. Fixed text is canonicalised as the standard does
// (lower-case protocol, parsed host, default port dropped, percent-encoding).
//
// A compiled pattern is immutable; matching is pure and may run on any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "framework/url.h"

namespace halvane::framework {

class UrlPattern {
 public:
  enum Component { Protocol, Username, Password, Hostname, Port, Pathname, Search, Hash };
  static constexpr int kComponents = 8;

  // One component: fixed parts separated by wildcards. A single empty part
  // means the component must be empty; {"", ""} is the full wildcard.
  struct ComponentPattern {
    std::vector<std::string> parts;
    bool matches(std::string_view value) const;
    // The component in pattern syntax ("*", "/*", "127.0.0.1").
    std::string text() const;
  };

  const std::string& text() const { return text_; }
  const ComponentPattern& component(Component c) const { return components_[c]; }

  // The URL's components as a pattern sees them; `port` holds the port text
  // that the result refers to.
  using Components = std::array<std::string_view, kComponents>;
  static Components components_of(const Url& url, std::string& port);

  bool matches(const Components& url) const;
  bool matches(const Url& url) const;
  // Unparsable URLs match nothing.
  bool matches(std::string_view url) const;

 private:
  friend Result<UrlPattern> compile_url_pattern(std::string_view text);
  std::string text_;
  std::array<ComponentPattern, kComponents> components_;
};

// Errors read "<kind>: <detail>", e.g. "unsupported URL pattern syntax:
// named group ':id' at position 20" or "invalid URL pattern: missing '://'".
Result<UrlPattern> compile_url_pattern(std::string_view text);

}  // namespace halvane::framework
