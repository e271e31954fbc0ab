/*
 * Holds the text side of the window's document reports. It has the injected script that names each
 * top-frame document, the parser that turns a handler message back into a kind and id, and the
 * wrapper that limits a later script to one named document. The script and the parser share one id
 * format: 32 lowercase hex digits, and nothing else parses.
 */
#include "backend/gtk/document_world.h"

namespace halvane::backend::gtk {

namespace {

constexpr std::string_view kStart = "start ";
constexpr std::string_view kReady = "ready ";
constexpr size_t kIdLength = 32;

bool is_id(std::string_view id) {
  if (id.size() != kIdLength) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

// Each of the 16 random bytes becomes exactly two hex digits: adding 256 forces three digits (5
// gives "105") and slice(1) keeps "05", so the id always has 32 characters.
const char* const kDocumentScript = R"JS((function () {
  'use strict';
  var handler = window.webkit.messageHandlers.halvaneDocument;
  var bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  var id = '';
  for (var i = 0; i < bytes.length; i++) id += (bytes[i] + 256).toString(16).slice(1);
  Object.defineProperty(window, 'halvaneDocument', { value: id });
  handler.postMessage('start ' + id);
  function ready() { handler.postMessage('ready ' + id); }
  if (document.readyState !== 'loading') {
    ready();
  } else {
    document.addEventListener('DOMContentLoaded', ready, { once: true });
  }
})();)JS";

std::optional<DocumentReport> parse_document_report(std::string_view text) {
  DocumentReport report{};
  if (text.substr(0, kStart.size()) == kStart) {
    report.kind = DocumentReport::Kind::start;
  } else if (text.substr(0, kReady.size()) == kReady) {
    report.kind = DocumentReport::Kind::ready;
  } else {
    return std::nullopt;
  }
  // kStart and kReady are both six characters, so one offset skips either prefix.
  std::string_view id = text.substr(kStart.size());
  if (!is_id(id)) return std::nullopt;
  report.id = std::string(id);
  return report;
}

std::string script_for_document(std::string_view document_id, std::string_view script) {
  // The line breaks keep a trailing line comment of the script from
  // swallowing the closing brace.
  std::string out = "if (window.halvaneDocument === '";
  out += document_id;
  out += "') {\n";
  out += script;
  out += "\n}";
  return out;
}

}  // namespace halvane::backend::gtk
