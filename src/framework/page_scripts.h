// The page scripts that the framework and its plug-ins place into every page
// of a window, at document start, in the top frame only.
//
// Order matters: the API script defines the global API object
// (window.__HALVANE__) that the three plug-in scripts extend. Every script is
// static text, never copied.
//
// The bridge: the API script posts JSON texts to the script message handler
// kBridgeHandlerName and gets a JSON text back (or an error text). At
// document start it makes a fresh random key for this page load, posts
//   {"hello": key}
// and then sends every call as
//   {"key": key, "cmd": identifier, "args": json}  or
//   {"key": key, "cmd": identifier, "bytes": [0..255, ...]}
// The backend binds the first hello after each load of the top frame and
// refuses calls that do not carry the bound key, so frames other than the top
// frame, which never see the key, have no bridge.
#pragma once

#include <span>
#include <string_view>

namespace halvane::framework {

// The global API object: core.invoke(identifier, args) and the framework's
// areas.
extern const std::string_view kApiScript;
// Start-at-login plug-in: enable, disable, isEnabled.
extern const std::string_view kAutostartScript;
// Message-dialog plug-in: ask, confirm, message, open, save; routes the page's
// alert and confirm to its message command (confirm answers a promise).
extern const std::string_view kDialogScript;
// Notification plug-in: the page's Notification API (permission "granted"
// from the start) routed to its notify command, and the plug-in's own calls.
extern const std::string_view kNotificationScript;

// The four scripts in their order: API, start-at-login, message dialog,
// notification. Static storage; the span stays valid for the whole run.
std::span<const std::string_view> framework_page_scripts();

// The name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandlerName = "halvane";

}  // namespace halvane::framework
