// The application context: everything the framework needs to build the
// application, made once by build_app_context (src/manifest/) on the context
// thread.
//
// Ownership: the context owns every value in it (texts are owned copies);
// only the page scripts and the static package texts refer to static data.
// It is moved whole: from build_app_context to main, from main into the
// framework's build, which owns it for the rest of the run. Nothing in it
// changes after it is built, so the framework may read it from any thread.
// No toolkit types appear here.
//
// Local pages are served under kLocalOrigin (access.h); a window's start
// page is resolved there with resolve_asset (assets.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/access.h"
#include "framework/assets.h"
#include "platform/rgba_image.h"

namespace halvane::framework {

struct WindowConfig {
  std::string label;
  bool create_at_startup = true;
  std::string url;  // start page: a path inside the embedded assets
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<double> max_width;
  std::optional<double> max_height;
  std::optional<double> x;  // none: the system places the window
  std::optional<double> y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool visible = true;
  bool focus = true;      // takes the focus when created
  bool focusable = true;  // can take the focus
  bool decorations = true;
  bool shadow = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;  // dropped files are delivered to the page
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool browser_extensions_enabled = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool form_autofill = true;
  std::optional<bool> devtools;  // none: the framework's default
  std::optional<std::string> user_agent;
};

struct SecurityConfig {
  std::optional<std::string> csp;  // none: no content-security policy
  bool isolation = false;          // pages call the framework directly
};

struct AppConfig {
  std::string product_name;
  std::string executable_name;
  std::string version;  // as text
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool global_api = true;    // every page gets the framework's global API object
  bool tray_icon = false;    // no tray icon setting of the framework's own
  std::string frontend_dir;  // a relative path
  std::optional<std::string> development_url;
  std::vector<std::string> bundle_icons;
  std::string license_file;                            // a relative path
  std::map<std::string, std::string> plugin_settings;  // by plug-in name
};

// A semantic version (Semantic Versioning 2.0.0).
struct SemVer {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> pre_release;  // "."-separated identifiers
  std::vector<std::string> build;
  bool operator==(const SemVer&) const = default;
};

// Errors name what is wrong and where: "unexpected character 'x' after patch
// version number".
Result<SemVer> parse_semver(std::string_view text);

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The scripts injected at document start into the top frame of every page,
// in order: the framework's API script, then the start-at-login, message
// dialog and notification plug-in scripts. Static texts, never copied.
struct PageScripts {
  std::span<const std::string_view> scripts;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  std::optional<platform::RgbaImage> window_icon;
  AccessAuthority access_authority;
  std::unique_ptr<AssetProvider> asset_table;  // the boxed AssetTable
  std::optional<PageScripts> page_scripts;
};

}  // namespace halvane::framework
