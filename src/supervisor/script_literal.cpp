#include "supervisor/script_literal.h"

#include <cstdint>

#include "platform/text.h"

namespace halvane::supervisor {

namespace {

void append_escape(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\',
                          'u',
                          kHex[(value >> 12) & 0xF],
                          kHex[(value >> 8) & 0xF],
                          kHex[(value >> 4) & 0xF],
                          kHex[value & 0xF]};
  out.append(escape, sizeof escape);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the bytes copied unchanged, not yet appended
  auto flush = [&](std::size_t to) { out.append(text.substr(run, to - run)); };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b != '"' && b != '\\' && b != 0xE2) continue;
    if (b == 0xE2) {
      // U+2028 and U+2029 (E2 80 A8/A9) end a line in older script syntax.
      if (i + 2 < text.size() && static_cast<uint8_t>(text[i + 1]) == 0x80 &&
          (static_cast<uint8_t>(text[i + 2]) & 0xFE) == 0xA8) {
        flush(i);
        append_escape(out, 0x2000 | 0x28 | (static_cast<uint8_t>(text[i + 2]) & 1));
        i += 2;
        run = i + 1;
      }
      continue;
    }
    flush(i);
    run = i + 1;
    switch (b) {
      case '\r':
        break;
      case '\n':
        out.append("\\n");
        break;
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      default:
        append_escape(out, b);
    }
  }
  flush(text.size());
  out.push_back('"');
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
