// The framework's own permission manifests. Fixed framework data: every
// command of an area or plug-in has an "allow-" and a "deny-" permission;
// each manifest's default set names the permissions a page gets when the
// manifest's defaults are granted.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "framework/access.h"

namespace halvane::framework {
namespace {

// One command of an area, with the permission name that covers it; build_permission_catalogue
// turns each entry into an allow- and a deny- permission for the same command.
struct CommandPermission {
  // Kebab-case, as in "is-enabled"; the allow- or deny- prefix is added only when the catalogue is
  // built.
  std::string_view permission;  // the name after "allow-" / "deny-"
  // The command's name inside its area, which becomes the operation "<area>.<command>"; several
  // entries may share one, as dialog's ask, confirm and message do.
  std::string_view command;
};

// The shape of one manifest in kManifests, turned into a PermissionManifest keyed by its name when
// the catalogue is built.
struct ManifestData {
  // The catalogue key; add_granted finds it as everything before a permission's last ':'.
  std::string_view name;
  // Prefix of every operation this manifest grants; it is empty for base, which has no commands of
  // its own.
  std::string_view area;
  std::span<const CommandPermission> commands;
  // Each entry is either a bare permission of this manifest ("allow-enable") or a full name with a
  // manifest prefix ("base:app:default"); add_granted tells them apart by the presence of a ':'.
  std::span<const std::string_view> defaults;  // member permission names
};

constexpr CommandPermission kAutostart[] = {
    {"disable", "disable"}, {"enable", "enable"}, {"is-enabled", "is_enabled"}};
// The defaults name all three commands, so the default set grants autostart.disable,
// autostart.enable and autostart.is_enabled.
constexpr std::string_view kAutostartDefaults[] = {"allow-enable", "allow-disable",
                                                   "allow-is-enabled"};

// The base manifest's set only gathers the nine base:* default sets, and each is resolved through
// its own manifest, so "base:default" grants the union of all of them.
constexpr std::string_view kBaseDefaults[] = {
    "base:app:default",  "base:event:default",   "base:image:default",
    "base:menu:default", "base:path:default",    "base:resource:default",
    "base:tray:default", "base:webview:default", "base:window:default"};

constexpr CommandPermission kApp[] = {
    {"bundle-type", "bundle_type"},
    {"data-store-identifiers", "data_store_identifiers"},
    {"default-window-icon", "default_window_icon"},
    {"exit", "exit"},
    {"framework-version", "framework_version"},
    {"hide", "hide"},
    {"identifier", "identifier"},
    {"name", "name"},
    {"register-listener", "register_listener"},
    {"remove-data-store", "remove_data_store"},
    {"remove-listener", "remove_listener"},
    {"restart", "restart"},
    {"set-theme", "set_theme"},
    {"show", "show"},
    {"supports-multiple-windows", "supports_multiple_windows"},
    {"version", "version"},
};
// Half of app's sixteen commands, covering the reads and listener bookkeeping. Exit, restart,
// show, hide, set-theme, both data-store commands and default-window-icon each need their allow-
// permission named directly.
constexpr std::string_view kAppDefaults[] = {
    "allow-bundle-type",       "allow-identifier",      "allow-name",
    "allow-register-listener", "allow-remove-listener", "allow-supports-multiple-windows",
    "allow-framework-version", "allow-version"};

constexpr CommandPermission kEvent[] = {
    {"emit", "emit"}, {"emit-to", "emit_to"}, {"listen", "listen"}, {"unlisten", "unlisten"}};
// All four event commands.
constexpr std::string_view kEventDefaults[] = {"allow-emit", "allow-emit-to", "allow-listen",
                                               "allow-unlisten"};

constexpr CommandPermission kImage[] = {{"from-bytes", "from_bytes"},
                                        {"from-path", "from_path"},
                                        {"new", "new"},
                                        {"rgba", "rgba"},
                                        {"size", "size"}};
// All five image commands.
constexpr std::string_view kImageDefaults[] = {"allow-from-bytes", "allow-from-path", "allow-new",
                                               "allow-rgba", "allow-size"};

constexpr CommandPermission kMenu[] = {
    {"append", "append"},
    {"create-default", "create_default"},
    {"find", "find"},
    {"insert", "insert"},
    {"is-checked", "is_checked"},
    {"is-enabled", "is_enabled"},
    {"items", "items"},
    {"new", "new"},
    {"popup", "popup"},
    {"prepend", "prepend"},
    {"remove", "remove"},
    {"remove-at", "remove_at"},
    {"set-accelerator", "set_accelerator"},
    {"set-as-app-menu", "set_as_app_menu"},
    {"set-as-help-menu", "set_as_help_menu"},
    {"set-as-window-menu", "set_as_window_menu"},
    {"set-as-windows-menu", "set_as_windows_menu"},
    {"set-checked", "set_checked"},
    {"set-enabled", "set_enabled"},
    {"set-icon", "set_icon"},
    {"set-text", "set_text"},
    {"text", "text"},
};
// All twenty-two menu commands, in a different order than kMenu; the order does not matter, since
// granted_operations sorts its result.
constexpr std::string_view kMenuDefaults[] = {"allow-new",
                                              "allow-append",
                                              "allow-prepend",
                                              "allow-insert",
                                              "allow-remove",
                                              "allow-remove-at",
                                              "allow-items",
                                              "allow-find",
                                              "allow-popup",
                                              "allow-create-default",
                                              "allow-set-as-app-menu",
                                              "allow-set-as-window-menu",
                                              "allow-set-as-windows-menu",
                                              "allow-set-as-help-menu",
                                              "allow-text",
                                              "allow-set-text",
                                              "allow-is-enabled",
                                              "allow-set-enabled",
                                              "allow-set-accelerator",
                                              "allow-is-checked",
                                              "allow-set-checked",
                                              "allow-set-icon"};

constexpr CommandPermission kPath[] = {
    {"basename", "basename"}, {"dirname", "dirname"},
    {"extname", "extname"},   {"is-absolute", "is_absolute"},
    {"join", "join"},         {"normalize", "normalize"},
    {"resolve", "resolve"},   {"resolve-directory", "resolve_directory"}};
// All eight path commands.
constexpr std::string_view kPathDefaults[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute"};

constexpr CommandPermission kResource[] = {{"close", "close"}};
// The one resource command, which grants resource.close.
constexpr std::string_view kResourceDefaults[] = {"allow-close"};

constexpr CommandPermission kTray[] = {
    {"create", "create"},
    {"find-by-id", "find_by_id"},
    {"remove-by-id", "remove_by_id"},
    {"set-icon", "set_icon"},
    {"set-icon-as-template", "set_icon_as_template"},
    {"set-icon-with-template", "set_icon_with_template"},
    {"set-menu", "set_menu"},
    {"set-menu-on-left-click", "set_menu_on_left_click"},
    {"set-temp-dir", "set_temp_dir"},
    {"set-title", "set_title"},
    {"set-tooltip", "set_tooltip"},
    {"set-visible", "set_visible"},
};
// All twelve tray commands.
constexpr std::string_view kTrayDefaults[] = {"allow-create",
                                              "allow-find-by-id",
                                              "allow-remove-by-id",
                                              "allow-set-icon",
                                              "allow-set-menu",
                                              "allow-set-tooltip",
                                              "allow-set-title",
                                              "allow-set-visible",
                                              "allow-set-temp-dir",
                                              "allow-set-icon-as-template",
                                              "allow-set-icon-with-template",
                                              "allow-set-menu-on-left-click"};

constexpr CommandPermission kWebview[] = {
    {"all", "all"},
    {"clear-browsing-data", "clear_browsing_data"},
    {"close", "close"},
    {"create", "create"},
    {"create-window", "create_window"},
    {"hide", "hide"},
    {"navigate", "navigate"},
    {"position", "position"},
    {"reload", "reload"},
    {"reparent", "reparent"},
    {"set-background-color", "set_background_color"},
    {"set-focus", "set_focus"},
    {"set-position", "set_position"},
    {"set-size", "set_size"},
    {"set-zoom", "set_zoom"},
    {"show", "show"},
    {"size", "size"},
    {"toggle-devtools", "toggle_devtools"},
};
// Four of the eighteen webview commands: listing, position, size and devtools toggling. Creating,
// navigating, closing or reshaping a webview needs its own allow- permission.
constexpr std::string_view kWebviewDefaults[] = {"allow-all", "allow-position", "allow-size",
                                                 "allow-toggle-devtools"};

constexpr CommandPermission kWindow[] = {
    {"activity-name", "activity_name"},
    {"available-monitors", "available_monitors"},
    {"center", "center"},
    {"close", "close"},
    {"create", "create"},
    {"current-monitor", "current_monitor"},
    {"cursor-position", "cursor_position"},
    {"destroy", "destroy"},
    {"hide", "hide"},
    {"inner-position", "inner_position"},
    {"inner-size", "inner_size"},
    {"is-always-on-top", "is_always_on_top"},
    {"is-closable", "is_closable"},
    {"is-decorated", "is_decorated"},
    {"is-enabled", "is_enabled"},
    {"is-focused", "is_focused"},
    {"is-fullscreen", "is_fullscreen"},
    {"is-maximizable", "is_maximizable"},
    {"is-maximized", "is_maximized"},
    {"is-minimizable", "is_minimizable"},
    {"is-minimized", "is_minimized"},
    {"is-resizable", "is_resizable"},
    {"is-visible", "is_visible"},
    {"list", "list"},
    {"maximize", "maximize"},
    {"minimize", "minimize"},
    {"monitor-from-point", "monitor_from_point"},
    {"outer-position", "outer_position"},
    {"outer-size", "outer_size"},
    {"primary-monitor", "primary_monitor"},
    {"request-user-attention", "request_user_attention"},
    {"scale-factor", "scale_factor"},
    {"scene-identifier", "scene_identifier"},
    {"set-always-on-bottom", "set_always_on_bottom"},
    {"set-always-on-top", "set_always_on_top"},
    {"set-background-color", "set_background_color"},
    {"set-badge-count", "set_badge_count"},
    {"set-badge-label", "set_badge_label"},
    {"set-closable", "set_closable"},
    {"set-content-protected", "set_content_protected"},
    {"set-cursor-grab", "set_cursor_grab"},
    {"set-cursor-icon", "set_cursor_icon"},
    {"set-cursor-position", "set_cursor_position"},
    {"set-cursor-visible", "set_cursor_visible"},
    {"set-decorations", "set_decorations"},
    {"set-effects", "set_effects"},
    {"set-enabled", "set_enabled"},
    {"set-focus", "set_focus"},
    {"set-focusable", "set_focusable"},
    {"set-fullscreen", "set_fullscreen"},
    {"set-icon", "set_icon"},
    {"set-ignore-cursor-events", "set_ignore_cursor_events"},
    {"set-max-size", "set_max_size"},
    {"set-maximizable", "set_maximizable"},
    {"set-min-size", "set_min_size"},
    {"set-minimizable", "set_minimizable"},
    {"set-overlay-icon", "set_overlay_icon"},
    {"set-position", "set_position"},
    {"set-progress-bar", "set_progress_bar"},
    {"set-resizable", "set_resizable"},
    {"set-shadow", "set_shadow"},
    {"set-size", "set_size"},
    {"set-size-constraints", "set_size_constraints"},
    {"set-skip-taskbar", "set_skip_taskbar"},
    {"set-theme", "set_theme"},
    {"set-title", "set_title"},
    {"set-title-bar-style", "set_title_bar_style"},
    {"set-visible-on-all-workspaces", "set_visible_on_all_workspaces"},
    {"show", "show"},
    {"start-dragging", "start_dragging"},
    {"start-resize-dragging", "start_resize_dragging"},
    {"theme", "theme"},
    {"title", "title"},
    {"toggle-maximize", "toggle_maximize"},
    {"unmaximize", "unmaximize"},
    {"unminimize", "unminimize"},
    {"set-minimized-state", "set_minimized_state"},
    {"set-maximized-state", "set_maximized_state"},
    {"print", "print"},
};
// Mostly queries of window state and monitors; toggle-maximize is the only entry that changes a
// window, and every other changing command needs its own allow- permission.
constexpr std::string_view kWindowDefaults[] = {"allow-list",
                                                "allow-scale-factor",
                                                "allow-inner-position",
                                                "allow-outer-position",
                                                "allow-inner-size",
                                                "allow-outer-size",
                                                "allow-is-fullscreen",
                                                "allow-is-minimized",
                                                "allow-is-maximized",
                                                "allow-is-focused",
                                                "allow-is-decorated",
                                                "allow-is-resizable",
                                                "allow-is-maximizable",
                                                "allow-is-minimizable",
                                                "allow-is-closable",
                                                "allow-is-visible",
                                                "allow-is-enabled",
                                                "allow-title",
                                                "allow-current-monitor",
                                                "allow-primary-monitor",
                                                "allow-monitor-from-point",
                                                "allow-available-monitors",
                                                "allow-cursor-position",
                                                "allow-theme",
                                                "allow-is-always-on-top",
                                                "allow-activity-name",
                                                "allow-scene-identifier",
                                                "allow-toggle-maximize"};

// ask and confirm are carried out by the message command.
constexpr CommandPermission kDialog[] = {{"ask", "message"},
                                         {"confirm", "message"},
                                         {"message", "message"},
                                         {"open", "open"},
                                         {"save", "save"}};
// Ask and confirm need not be listed: allow-message grants dialog.message, the same operation they
// grant, so this set yields dialog.message, dialog.open and dialog.save.
constexpr std::string_view kDialogDefaults[] = {"allow-message", "allow-save", "allow-open"};

constexpr CommandPermission kNotification[] = {
    {"batch", "batch"},
    {"cancel", "cancel"},
    {"check-permissions", "check_permissions"},
    {"create-channel", "create_channel"},
    {"delete-channel", "delete_channel"},
    {"get-active", "get_active"},
    {"get-pending", "get_pending"},
    {"is-permission-granted", "is_permission_granted"},
    {"list-channels", "list_channels"},
    {"notify", "notify"},
    {"permission-state", "permission_state"},
    {"register-action-types", "register_action_types"},
    {"register-listener", "register_listener"},
    {"remove-active", "remove_active"},
    {"remove-listener", "remove_listener"},
    {"request-permission", "request_permission"},
    {"show", "show"},
};
// All seventeen notification commands, so the default set leaves none of them out.
constexpr std::string_view kNotificationDefaults[] = {"allow-is-permission-granted",
                                                      "allow-request-permission",
                                                      "allow-notify",
                                                      "allow-register-action-types",
                                                      "allow-register-listener",
                                                      "allow-cancel",
                                                      "allow-get-pending",
                                                      "allow-remove-active",
                                                      "allow-get-active",
                                                      "allow-check-permissions",
                                                      "allow-show",
                                                      "allow-batch",
                                                      "allow-list-channels",
                                                      "allow-delete-channel",
                                                      "allow-create-channel",
                                                      "allow-permission-state",
                                                      "allow-remove-listener"};

// Every manifest the catalogue holds; the base:* names carry a ':' of their own, which is why
// add_granted splits at the last one.
constexpr ManifestData kManifests[] = {
    {"autostart", "autostart", kAutostart, kAutostartDefaults},
    {"base", "", {}, kBaseDefaults},
    {"base:app", "app", kApp, kAppDefaults},
    {"base:event", "event", kEvent, kEventDefaults},
    {"base:image", "image", kImage, kImageDefaults},
    {"base:menu", "menu", kMenu, kMenuDefaults},
    {"base:path", "path", kPath, kPathDefaults},
    {"base:resource", "resource", kResource, kResourceDefaults},
    {"base:tray", "tray", kTray, kTrayDefaults},
    {"base:webview", "webview", kWebview, kWebviewDefaults},
    {"base:window", "window", kWindow, kWindowDefaults},
    {"dialog", "dialog", kDialog, kDialogDefaults},
    {"notification", "notification", kNotification, kNotificationDefaults},
};

// Appends the operations that `permission` grants. Manifest names hold ':'
// themselves ("base:app"), so the permission's own name follows the last one.
Result<void> add_granted(const PermissionCatalogue& catalogue, std::string_view permission,
                         std::vector<std::string>& ops) {
  // Example: "base:app:allow-exit" splits at its last ':' into the manifest "base:app" and the
  // item "allow-exit", which gives the operation "app.exit".
  const std::size_t colon = permission.rfind(':');
  // A name with no ':' names no manifest and fails at the check below, before colon + 1 is ever
  // used.
  const auto manifest = colon == std::string_view::npos
                            ? catalogue.end()
                            : catalogue.find(permission.substr(0, colon));
  if (manifest == catalogue.end()) {
    return Error::message("no permission " + std::string(permission) + " in the catalogue");
  }
  const PermissionManifest& m = manifest->second;
  const std::string_view item = permission.substr(colon + 1);
  // Every manifest's set is called "default" (see build_permission_catalogue), and no command
  // permission has that name, since each one begins with allow- or deny-.
  if (item == m.default_set.name) {
    for (std::string_view member : m.default_set.members) {
      // A member without a manifest's name is one of this manifest's own.
      std::string named(member);
      // Example: autostart's "allow-enable" becomes "autostart:allow-enable". Base's
      // "base:app:default" is kept as it is and recursed into, and its own members then get
      // "base:app:" prepended.
      if (member.find(':') == std::string_view::npos) named = std::string(m.name) + ":" + named;
      // A member that fails makes the whole set fail with that member's error. In kManifests only
      // base's set names other sets, so sets nest at most two levels deep.
      if (auto added = add_granted(catalogue, named, ops); !added) return added;
    }
    return {};
  }
  // An unknown item fails here; for example "base:allow-exit" fails because base has no
  // permissions of its own.
  auto found = m.permissions.find(item);
  if (found == m.permissions.end()) {
    return Error::message("no permission " + std::string(permission) + " in the catalogue");
  }
  // A deny- permission is in the catalogue but cannot be granted here; asking for one is an error,
  // not a no-op.
  if (!found->second.allow) {
    return Error::message("the permission " + std::string(permission) +
                          " denies its command; it grants nothing");
  }
  // Example: path's "allow-resolve-directory" pushes "path.resolve_directory"; any duplicates are
  // left for granted_operations to drop.
  ops.push_back(std::string(m.area) + "." + std::string(found->second.command));
  return {};
}

}  // namespace

// Builds one PermissionManifest for each kManifests entry, keyed by its name, with a default set
// named "default" and an allow-/deny- pair for each command.
PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue catalogue;
  for (const ManifestData& m : kManifests) {
    PermissionManifest manifest;
    manifest.name = m.name;
    manifest.area = m.area;
    manifest.default_set.name = "default";
    // Members are copied as written; their manifest prefix is added only when add_granted resolves
    // them.
    manifest.default_set.members.assign(m.defaults.begin(), m.defaults.end());
    for (const CommandPermission& c : m.commands) {
      std::string allow = "allow-";
      allow += c.permission;
      std::string deny = "deny-";
      deny += c.permission;
      // Both permissions share the command and differ only in the allow flag; add_granted refuses
      // the one whose flag is false.
      manifest.permissions.emplace(allow, Permission{allow, c.command, true});
      manifest.permissions.emplace(deny, Permission{deny, c.command, false});
    }
    catalogue.emplace(m.name, std::move(manifest));
  }
  return catalogue;
}

// Resolves each permission through add_granted and returns the operations they grant, sorted and
// each listed once. The first permission that fails ends the call with its error, and nothing
// gathered so far is returned.
Result<std::vector<std::string>> granted_operations(const PermissionCatalogue& catalogue,
                                                    std::span<const std::string_view> permissions) {
  std::vector<std::string> ops;
  for (std::string_view permission : permissions) {
    if (auto added = add_granted(catalogue, permission, ops); !added) return added.error();
  }
  // Sorting lets unique drop repeats. For example, "dialog:allow-ask" and "dialog:allow-message"
  // both give "dialog.message", which stays once. The result is in sorted order, not in the order
  // the permissions were asked for.
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  return ops;
}

}  // namespace halvane::framework
