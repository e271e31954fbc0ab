// The page scripts that the framework and its plug-ins place into every page
// of a window, at document start, in the top frame only.
//
// Order matters: the API script defines the global API object
// (window.__HALVANE__) that the three plug-in scripts extend. Every script is
// static text, never copied.
#pragma once

#include <span>
#include <string_view>

namespace halvane::framework {

// The global API object: core.invoke(identifier, args) and the framework's
// areas. The bridge key placeholder is replaced per page load by the backend
// (see kPageKeyPlaceholder).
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

// The text in kApiScript that the backend replaces with the key of the page
// load before it injects the script. Appears exactly once.
inline constexpr std::string_view kPageKeyPlaceholder = "__HALVANE_PAGE_KEY__";

}  // namespace halvane::framework
