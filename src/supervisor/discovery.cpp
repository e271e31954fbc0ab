/*
 * Finds where the engine comes from and reads the saved port. find_running_engine and
 * choose_engine_port scan the port range with probe_engine: the first stops at the first Healthy
 * reply, the second at the first NoAnswer. check_engine_service asks the service manager.
 * parse_saved_port reads engine_port's text after trim_text, which walks UTF-8 code points inward
 * from both ends.
 */
#include "supervisor/discovery.h"

#include "base/thread_edge.h"
#include "platform/service_manager.h"
#include "supervisor/constants.h"
#include "supervisor/health_probe.h"

namespace halvane::supervisor {

std::optional<uint16_t> find_running_engine() {
  check_off_ui_loop("find_running_engine");
  // A 32-bit counter keeps the `<=` test from wrapping, so the loop ends even if the last port
  // were 65535.
  for (uint32_t port = ENGINE_PORT_FIRST; port <= ENGINE_PORT_LAST; ++port) {
    if (probe_engine(static_cast<uint16_t>(port)) == HealthProbe::Healthy) {
      return static_cast<uint16_t>(port);
    }
  }
  return std::nullopt;
}

bool check_engine_service() { return check_engine_service(platform::kSystemctlPath); }

bool check_engine_service(const std::filesystem::path& systemctl) {
  check_off_ui_loop("check_engine_service");
  return platform::service_unit_known(kEngineServiceUnit, systemctl);
}

std::optional<uint16_t> choose_engine_port(const platform::Folder& data_folder) {
  check_off_ui_loop("choose_engine_port");
  auto text = data_folder.read_to_string(kEnginePortFile);
  if (text) {
    auto saved = parse_saved_port(*text);
    // The saved port wins only when nothing answers there. One held by a running engine or another
    // program falls back to the scan from the range's first port.
    if (saved && *saved >= ENGINE_PORT_FIRST && *saved <= ENGINE_PORT_LAST &&
        probe_engine(*saved) == HealthProbe::NoAnswer) {
      return saved;
    }
  }
  for (uint32_t port = ENGINE_PORT_FIRST; port <= ENGINE_PORT_LAST; ++port) {
    if (probe_engine(static_cast<uint16_t>(port)) == HealthProbe::NoAnswer) {
      return static_cast<uint16_t>(port);
    }
  }
  return std::nullopt;
}

std::optional<uint16_t> parse_saved_port(std::string_view text) {
  std::string_view digits = trim_text(text);
  // One '+' is allowed after trimming, and leading zeros pass, so "+8770\n" and "08770" both give
  // 8770.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // This is checked after every digit, so the value stays below 655360 and cannot overflow.
    // "65535" passes; "65536" gives nullopt.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point that starts at `pos` and its length in bytes; a byte that
// does not start a valid sequence counts as one byte of no white space.
std::pair<char32_t, std::size_t> decode_at(std::string_view s, std::size_t pos) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  // An invalid lead byte, or a sequence cut off by the end of the text, consumes one byte as
  // U+FFFD, which is not white space.
  if (len == 0 || pos + len > s.size()) return {0xFFFD, 1};
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto cont = static_cast<unsigned char>(s[pos + i]);
    if ((cont >> 6) != 0x2) return {0xFFFD, 1};
    c = (c << 6) | (cont & 0x3F);
  }
  return {c, len};
}

}  // namespace

std::string_view trim_text(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [c, len] = decode_at(text, begin);
    if (!is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) >> 6) == 0x2 &&
           end - start < 4) {
      --start;
    }
    auto [c, len] = decode_at(text, start);
    // If decoding from `start` does not end exactly at `end`, the last bytes are no whole code
    // point and trimming stops. For example, "80\xC2\xA0" steps back from 4 to 2 and decodes
    // U+00A0 of length 2; since 2 + 2 = 4, the result is "80".
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string no_free_port_message() {
  return "Other programs on this PC use all of Halvane's ports (" +
         std::to_string(ENGINE_PORT_FIRST) + "-" + std::to_string(ENGINE_PORT_LAST) + ").";
}

}  // namespace halvane::supervisor
