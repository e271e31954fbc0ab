// The page scripts that the framework and its plug-ins place into every page
// of a window, at document start, in the top frame only. Their sources are
// the files in scripts/, compiled in as static text (never copied).
//
// Order matters: the API script defines the global API object
// (window.__HALVANE__) that the three plug-in scripts extend. None of them
// touches the web view's own alert, confirm, prompt or Notification.
//
// The bridge: the API script posts JSON texts to the script message handler
// kBridgeHandlerName and gets a JSON text back, or an error whose message is
// the JSON string literal of the error text. At
// document start it makes a fresh random key for the page load and posts
//   {"hello": key}
// and then sends every call as
//   {"key": key, "cmd": identifier, "args": json}  or
//   {"key": key, "cmd": identifier, "bytes": [0..255, ...]}
// BridgeSession (bridge_session.h) judges these messages.
#pragma once

#include <span>
#include <string_view>

namespace halvane::framework {

// The global API object: core.invoke(identifier, args) and the framework's
// areas.
extern const std::string_view kApiScript;
// Start-at-login plug-in: enable, disable, isEnabled.
extern const std::string_view kAutostartScript;
// Message-dialog plug-in: ask, confirm, message, open, save.
extern const std::string_view kDialogScript;
// Notification plug-in: sends and asks for permission through the web view's
// own Notification; the plug-in's other calls.
extern const std::string_view kNotificationScript;

// The four scripts in their order: API, start-at-login, message dialog,
// notification. Static storage; the span stays valid for the whole run.
std::span<const std::string_view> framework_page_scripts();

// The name of the script message handler (window.webkit.messageHandlers.<name>).
inline constexpr std::string_view kBridgeHandlerName = "halvane";

}  // namespace halvane::framework
