// Which pages may call which framework operations: the permission
// catalogue, the access rules and the check of every page call.
//
// Identifiers. A framework operation is "<area>.<command>" for the core
// areas (app, event, image, menu, path, resource, tray, webview, window) and
// "<plug-in>.<command>" for plug-ins (autostart, dialog, notification), e.g.
// "window.title", "dialog.open", "notification.notify". A command of the
// application itself is its bare name. The bridge knows which of the two a
// call addresses and says so in PageCall::target.
//
// The framework knows no application: which permissions an application
// grants, to which windows and to which remote pages, is the application's
// data; it builds its AccessRules from it with the rule makers below.
//
// Local pages: the framework serves its embedded assets under kLocalScheme
// with host kLocalHost (kLocalOrigin); a page whose URL has that scheme and
// host, with no port and no user name or password, is one of the
// application's own pages, and the backend's scheme handler serves exactly
// those (is_local_page decides for both). No http(s) page ever counts as
// local.
//
// Ownership and threads: build_app_context makes the authority on the
// context thread; afterwards it is immutable, and check_page_call is a const,
// lock-free read that the framework may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "framework/glob.h"
#include "framework/url_pattern.h"

namespace halvane::framework {

inline constexpr std::string_view kLocalScheme = "halvane";
inline constexpr std::string_view kLocalHost = "localhost";
inline constexpr std::string_view kLocalOrigin = "halvane://localhost";

// ---- Permission catalogue -------------------------------------------------

struct Permission {
  std::string name;          // "allow-title", "deny-title"
  std::string_view command;  // "title"
  bool allow = true;
};

struct PermissionSet {
  std::string_view name;  // "default"
  std::string_view description;
  std::vector<std::string_view>
      members;  // permission names; "<manifest>:default" for sets of others
};

struct PermissionManifest {
  std::string_view name;  // "base:window", "dialog", ...
  std::string_view area;  // operation prefix: "window", "dialog"; "" for the umbrella set
  PermissionSet default_set;
  std::map<std::string, Permission, std::less<>> permissions;  // by name
};

using PermissionCatalogue = std::map<std::string_view, PermissionManifest>;

PermissionCatalogue build_permission_catalogue();

// The operation identifiers that `permissions` grant, sorted, each once.
// A permission is named "<manifest>:<permission>" ("dialog:allow-open") or
// "<manifest>:default" for a manifest's default set, whose members may be
// other manifests' sets ("base:default" holds the core areas' defaults).
// An unknown name, or a "deny-" permission, is an error that names it.
Result<std::vector<std::string>> granted_operations(const PermissionCatalogue& catalogue,
                                                    std::span<const std::string_view> permissions);

// ---- Access rules ---------------------------------------------------------

struct LocalOrigin {};
struct RemoteOrigin {
  std::string text;
  std::shared_ptr<const UrlPattern> pattern;  // shared between copies of one rule
};
using PageOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct AccessRule {
  std::optional<uint64_t> scope_key;
  std::vector<GlobPattern> window_patterns;
  std::vector<GlobPattern> webview_patterns;
  PageOrigin page_origin;
};

struct AccessRules {
  std::map<std::string, std::vector<AccessRule>, std::less<>> allowed_operations;
  std::map<std::string, std::vector<AccessRule>, std::less<>> denied_operations;
  std::map<uint64_t, std::string> operation_scopes;  // scope data by key; unused
  std::map<std::string, std::string> global_scopes;  // unused
};

// One rule each, compiling patterns of its own: nothing is shared between
// rules. An error when a pattern does not compile, with the pattern's error.
// A rule for local pages in a window whose label matches `window_glob`.
Result<AccessRule> local_page_rule(std::string_view window_glob);
// A rule for remote pages whose URL matches `url_pattern`, in a window whose
// label matches `window_glob`.
Result<AccessRule> remote_page_rule(std::string_view url_pattern, std::string_view window_glob);

// ---- The check ------------------------------------------------------------

class AccessAuthority {
 public:
  AccessAuthority() = default;
  AccessAuthority(PermissionCatalogue catalogue, AccessRules rules, bool own_commands_ruled);

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const AccessRules& rules() const { return rules_; }
  bool own_commands_ruled() const { return own_commands_ruled_; }

 private:
  PermissionCatalogue catalogue_;
  AccessRules rules_;
  bool own_commands_ruled_ = false;
};

enum class CallTarget {
  Framework,    // a framework area or plug-in
  Application,  // the application's own command handler
};

struct PageCall {
  std::string_view operation;  // the identifier as the page sent it
  CallTarget target = CallTarget::Framework;
  std::string_view page_url;       // the committed URL of the calling document
  std::string_view webview_label;  // the web view's label (equals the window's here)
  std::string_view window_label;
};

struct AccessDecision {
  enum Verdict {
    Allowed,    // carry the operation out
    ToHandler,  // a local page's own command: hand it to the command handler
    Refused,    // answer `error`
  };
  Verdict verdict = Refused;
  std::vector<const AccessRule*> matched;  // Allowed: every rule that matched
  std::string error;                       // Refused: "Command <op> not allowed by ACL"
};

// True when the URL is one of the application's own pages; also what the
// local scheme serves.
bool is_local_page(std::string_view page_url);

AccessDecision check_page_call(const AccessAuthority& authority, const PageCall& call);

// ---- A window's own pages -------------------------------------------------

// The pages that are a window's own: the local pages, and the remote pages
// that some rule allowing an operation grants to that window (by its label,
// which is also its web view's). Nothing else is: no about:, data: or blob:
// page, and no page that only a denying rule names. The program's scripts
// run in a window's own pages only.
//
// Immutable once made; contains() may run on any thread.
class OwnPages {
 public:
  OwnPages(const AccessAuthority& authority, std::string_view window_label);
  bool contains(std::string_view page_url) const;

 private:
  // One of each pattern text, shared with the rules.
  std::vector<std::shared_ptr<const UrlPattern>> remote_;
};

// The framework's answer when the command handler does not take a name.
std::string command_not_found(std::string_view operation);
std::string command_not_allowed(std::string_view operation);

}  // namespace halvane::framework
