#include "supervisor/script_literal.h"

#include <cstdint>

#include "platform/text.h"

namespace halvane::supervisor {

namespace {

// What a byte of valid UTF-8 input turns into: copied, dropped (CR), a
// two-character escape, a six-character escape, or the first byte of a
// U+2028/U+2029 candidate.
enum Kind : uint8_t { Copy, Drop, Short, Long, E2 };

constexpr auto kKinds = [] {
  struct Table {
    Kind kind[256];
  } t{};
  for (int b = 0; b < 256; ++b) t.kind[b] = Copy;
  for (int b = 0; b < 0x20; ++b) t.kind[b] = Long;
  t.kind['\r'] = Drop;
  t.kind['\n'] = Short;
  t.kind['"'] = Short;
  t.kind['\\'] = Short;
  t.kind[0xE2] = E2;
  return t;
}();

// U+2028 and U+2029 (E2 80 A8/A9) end a line in older script syntax.
bool is_line_separator(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && static_cast<uint8_t>(text[i + 1]) == 0x80 &&
         (static_cast<uint8_t>(text[i + 2]) & 0xFE) == 0xA8;
}

std::string quote(std::string_view text) {
  // First the exact length, then one pass that fills it.
  std::size_t length = 2;
  for (std::size_t i = 0; i < text.size(); ++i) {
    switch (kKinds.kind[static_cast<uint8_t>(text[i])]) {
      case Copy:
        length += 1;
        break;
      case Drop:
        break;
      case Short:
        length += 2;
        break;
      case Long:
        length += 6;
        break;
      case E2:
        if (is_line_separator(text, i)) {
          length += 6;
          i += 2;
        } else {
          length += 1;
        }
        break;
    }
  }

  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(length, '\0');
  char* w = out.data();
  *w++ = '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<uint8_t>(c);
    switch (kKinds.kind[b]) {
      case Copy:
        *w++ = c;
        break;
      case Drop:
        break;
      case Short:
        *w++ = '\\';
        *w++ = c == '\n' ? 'n' : c;
        break;
      case Long:
        *w++ = '\\';
        *w++ = 'u';
        *w++ = '0';
        *w++ = '0';
        *w++ = kHex[b >> 4];
        *w++ = kHex[b & 0xF];
        break;
      case E2:
        if (is_line_separator(text, i)) {
          const char last = (text[i + 2] & 1) ? '9' : '8';
          for (char e : {'\\', 'u', '2', '0', '2', last}) *w++ = e;
          i += 2;
        } else {
          *w++ = c;
        }
        break;
    }
  }
  *w++ = '"';
  return out;
}

}  // namespace

std::string js_string_literal(std::string_view text) {
  // Callers pass valid UTF-8; anything else is made valid first so the page
  // never receives a script that is not text.
  if (!platform::is_utf8(text)) return quote(platform::utf8_lossy(text));
  return quote(text);
}

}  // namespace halvane::supervisor
