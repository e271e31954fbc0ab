// The window's own script world: a WebKit script world that shares the DOM
// of the page in the top frame but none of its JavaScript globals, so no
// page can see, call or fake what runs there.
//
// At the start of every document of the top frame a script in that world
// gives the document a random id, keeps it in the world's global object and
// reports "start <id>" to the handler kDocumentHandlerName (registered for
// that world only), then "ready <id>" once the document's DOM exists
// (readyState no longer "loading"; a resource that never completes does not
// hold that back).
//
// Pure text: no toolkit code; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halvane::backend::gtk {

inline constexpr const char* kScriptWorldName = "halvane-window";
inline constexpr const char* kDocumentHandlerName = "halvaneDocument";

// The script that reports each document, injected at document start.
extern const char* const kDocumentScript;

struct DocumentReport {
  enum class Kind { start, ready };
  Kind kind;
  std::string id;
};

// A report of kDocumentScript; nothing for any other text.
std::optional<DocumentReport> parse_document_report(std::string_view text);

// `script`, to be run in the window's world, guarded so that it does nothing
// in any document but the one with `document_id` (an id of a report).
std::string script_for_document(std::string_view document_id, std::string_view script);

}  // namespace halvane::backend::gtk
