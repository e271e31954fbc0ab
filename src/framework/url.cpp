/*
 * Parses absolute URL text into a Url by the URL standard's rules, without a base URL, file URLs
 * or internationalised host names. parse_url cleans the input and then reads the scheme, an
 * optional authority (credentials, host, port), the path, the query and the fragment in that
 * order. Each reader advances the one position held in UrlInput. Hosts go through parse_host: a
 * bracketed IPv6 address, an opaque host for non-special schemes, or a domain that is
 * percent-decoded, lowercased and parsed as IPv4 when it ends in a number. href() writes a Url
 * back as text.
 */
#include "framework/url.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace halvane::framework {
namespace {

// Returned by UrlInput::at past the end; no byte value equals it.
constexpr uint32_t kEof = 0xFFFFFFFF;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
int hex_value(int c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

Error fail(std::string reason) { return Error::message("invalid URL: " + std::move(reason)); }

// Percent-encode sets, on bytes: every byte >= 0x80 is in every set (it is
// part of a non-ASCII code point, which the standard always encodes).
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Every byte outside printable ASCII is encoded in all sets. The sets build on one another:
// SpecialQuery and Path extend Query, and Userinfo extends Path.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (set) {
    case EncodeSet::C0:
      return false;
    case EncodeSet::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::Query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::SpecialQuery:
      return in_set(c, EncodeSet::Query) || c == '\'';
    case EncodeSet::Path:
      return in_set(c, EncodeSet::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case EncodeSet::Userinfo:
      return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return false;
}

// Uppercase hex from the high and low nibble: a space (0x20) in the Path set becomes "%20".
void append_encoded(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 15];
  } else {
    out += static_cast<char>(c);
  }
}

// Only "%" followed by two hex digits is decoded ("%41" gives 'A'); any other "%" stays as
// written, so "%zz" is kept.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Domains also forbid '%', every C0 control and DEL.
bool forbidden_domain_code_point(unsigned char c) {
  return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv4 ---------------------------------------------------------------

// Parses one part of a dotted address in decimal, octal ("0" prefix) or hex
// ("0x" prefix). Values past 2^32 are capped: they fail the range test anyway.
std::optional<uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  uint64_t value = 0;
  for (char c : s) {
    int d;
    if (radix == 10 && is_digit(c))
      d = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      d = c - '0';
    else if (radix == 16 && is_hex(c))
      d = hex_value(c);
    else
      return std::nullopt;
    value = value * radix + d;
    // Capping keeps the multiplication from overflowing; the cap is above 2^32, the largest limit
    // parse_ipv4 allows.
    if (value > (uint64_t{1} << 40)) value = uint64_t{1} << 40;
  }
  return value;
}

// Empty parts are kept: "a..b" gives ["a", "", "b"], "" gives [""], and a trailing dot gives a
// trailing empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// One trailing dot is ignored. "example.com" is false; "1.2.3.4." and "foo.0x1" are true; "foo.09"
// is true because its last part is all digits, and it then fails in parse_ipv4.
bool ends_in_a_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::vector<uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = parse_ipv4_number(p);
    if (!n) return fail("IPv4 address part is not a number");
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return fail("IPv4 address part out of range");
  }
  // With 1 to 4 numbers the last one may fill 4 to 1 bytes, so the limit runs from 2^32 down to
  // 256.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  uint64_t address = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

// ---- IPv6 ---------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  // Zero-initialised, so the pieces a "::" stands for are already zero. compress is the piece
  // index where the "::" sits, -1 when there is none.
  std::array<uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  size_t p = 0;
  auto c = [&](size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };
  if (c(p) == ':') {
    if (c(p + 1) != ':') return fail("IPv6 address starts with a single ':'");
    p += 2;
    compress = ++piece;
  }
  while (c(p) != -1) {
    if (piece == 8) return fail("IPv6 address too long");
    // The previous piece's ':' was taken at the single-colon step, so a ':' found here is the
    // second one of a "::".
    if (c(p) == ':') {
      if (compress != -1) return fail("IPv6 address with more than one '::'");
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    // At most four hex digits per piece; a fifth is neither '.' nor ':', so "12345" fails as an
    // invalid character.
    while (length < 4 && is_hex(c(p))) {
      value = value * 16 + hex_value(c(p));
      ++p;
      ++length;
    }
    // A '.' means an IPv4 tail. The digits just read as hex are read again as decimal, and at
    // least two pieces must remain.
    if (c(p) == '.') {
      if (length == 0) return fail("IPv6 address with an empty IPv4 part");
      p -= length;
      if (piece > 6) return fail("IPv6 address with a misplaced IPv4 part");
      int numbers_seen = 0;
      while (c(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (c(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return fail("invalid IPv4 part in IPv6 address");
        }
        if (!is_digit(c(p))) return fail("invalid IPv4 part in IPv6 address");
        while (is_digit(c(p))) {
          int number = c(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = number;
          else if (ipv4_piece == 0)
            return fail("IPv4 part with a leading zero in IPv6 address");
          else
            ipv4_piece = ipv4_piece * 10 + number;
          if (ipv4_piece > 255) return fail("IPv4 part out of range in IPv6 address");
          ++p;
        }
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("IPv4 part too short in IPv6 address");
      break;
    } else if (c(p) == ':') {
      ++p;
      if (c(p) == -1) return fail("IPv6 address ends with ':'");
    } else if (c(p) != -1) {
      return fail("invalid character in IPv6 address");
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after "::" to the end. For "1::2", pieces 0 and 2 hold 1 and 2 and
  // compress is 2; one swap moves the 2 into piece 7.
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("IPv6 address too short");
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // At index 0 no ':' has been written yet, so both are needed; elsewhere the previous piece
      // already added one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // Lowercase hex with no leading zeros; a zero piece outside the run is written "0".
    std::string h;
    uint16_t v = address[i];
    do {
      h.insert(h.begin(), kHex[v & 15]);
      v >>= 4;
    } while (v);
    out += h;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// Bracketed input is IPv6. A non-special scheme takes an opaque host, encoding controls and
// non-ASCII bytes and rejecting forbidden characters. A special scheme takes a domain.
Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return fail("unclosed IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      if (forbidden_host_code_point(c)) return fail("forbidden character in host");
      append_encoded(out, c, EncodeSet::C0);
    }
    return out;
  }
  // Decoding comes before the checks, so "%41" becomes "a", and an encoded forbidden character
  // such as "%2F" is still refused.
  std::string domain = percent_decode(input);
  bool ascii = true;
  for (char ch : domain) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (!ascii) domain = platform::utf8_lossy(domain);
  // Any non-ASCII byte left refuses the host, since domains are not converted to ASCII here.
  for (char& ch : domain) {
    if (static_cast<unsigned char>(ch) >= 0x80) {
      return fail("internationalised host names are not supported");
    }
    ch = lower(ch);
  }
  if (domain.empty()) return fail("empty host");
  for (unsigned char c : domain) {
    if (forbidden_domain_code_point(c)) return fail("forbidden character in host");
  }
  if (ends_in_a_number(domain)) return parse_ipv4(domain);
  return domain;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Compared after lowercasing, so ".%2E" and "%2E%2e" also count.
bool is_double_dot(std::string_view s) {
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

}  // namespace

// Other schemes have no default, so a port written for them is always kept.
std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

// Credentials appear only when a username or password is set, and the ':' only when there is a
// password.
std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    out += "/.";
  }
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

Result<std::string> parse_special_host(std::string_view input) { return parse_host(input, true); }

namespace {

// The input as the parser walks it, and the parser's place in it.
struct UrlInput {
  std::string text;
  size_t p = 0;

  // The byte at `i`, kEof past the end.
  uint32_t at(size_t i) const {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : kEof;
  }
  uint32_t here() const { return at(p); }
};

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere. Bytes that are not UTF-8 become U+FFFD first.
std::string cleaned_input(std::string_view raw) {
  bool ascii = true;
  for (char ch : raw) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  // The text is converted only when a non-ASCII byte is present; ASCII input is used as given.
  const std::string lossy = ascii ? std::string() : platform::utf8_lossy(raw);
  const std::string_view text = ascii ? raw : std::string_view(lossy);
  size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  std::string in;
  in.reserve(e - b);
  for (size_t i = b; i < e; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') in += text[i];
  }
  return in;
}

Result<void> read_scheme(UrlInput& in, Url& url) {
  if (!is_alpha(static_cast<int>(in.at(0)))) return fail("missing scheme");
  const std::string& t = in.text;
  while (in.p < t.size() && (is_alpha(t[in.p]) || is_digit(t[in.p]) || t[in.p] == '+' ||
                             t[in.p] == '-' || t[in.p] == '.')) {
    url.scheme += lower(t[in.p]);
    ++in.p;
  }
  if (in.here() != ':') return fail("missing scheme");
  ++in.p;
  if (url.scheme == "file") return fail("file URLs are not supported");
  return {};
}

// Steps over what precedes an authority and says whether one follows; marks
// a path that does not start with "/" on a non-special URL as opaque.
bool read_authority_start(UrlInput& in, Url& url, bool special) {
  if (special) {
    // Any run of slashes and backslashes before the authority is ignored.
    while (in.here() == '/' || in.here() == '\\') ++in.p;
    return true;
  }
  if (in.here() == '/' && in.at(in.p + 1) == '/') {
    in.p += 2;
    return true;
  }
  if (in.here() != '/') url.opaque_path = true;
  return false;
}

// Split at the first ':', so a later ':' stays in the password, encoded as "%3A".
void read_credentials(std::string_view info, Url& url) {
  size_t colon = info.find(':');
  for (unsigned char ch : info.substr(0, colon)) {
    append_encoded(url.username, ch, EncodeSet::Userinfo);
  }
  if (colon != std::string_view::npos) {
    for (unsigned char ch : info.substr(colon + 1)) {
      append_encoded(url.password, ch, EncodeSet::Userinfo);
    }
  }
}

// The port follows the first ":" outside brackets.
size_t port_colon(std::string_view authority) {
  bool in_brackets = false;
  for (size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[')
      in_brackets = true;
    else if (authority[i] == ']')
      in_brackets = false;
    else if (authority[i] == ':' && !in_brackets)
      return i;
  }
  return std::string_view::npos;
}

// An empty port is no port; the scheme's default port is dropped.
Result<void> read_port(std::string_view port, Url& url) {
  if (port.empty()) return {};
  uint32_t value = 0;
  for (char ch : port) {
    if (!is_digit(ch)) return fail("invalid port");
    value = value * 10 + static_cast<uint32_t>(ch - '0');
    if (value > 65535) return fail("port out of range");
  }
  if (default_port(url.scheme) != value) url.port = static_cast<uint16_t>(value);
  return {};
}

Result<void> read_authority(UrlInput& in, Url& url, bool special) {
  auto ends_authority = [special](uint32_t ch) {
    return ch == kEof || ch == '/' || ch == '?' || ch == '#' || (special && ch == '\\');
  };
  size_t end = in.p;
  while (!ends_authority(in.at(end))) ++end;
  std::string_view authority(in.text.data() + in.p, end - in.p);
  // The last '@' separates the credentials, so "a@b@c" gives the username "a%40b" and the host
  // "c".
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    read_credentials(authority.substr(0, at), url);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("missing host after credentials");
  }
  const size_t colon = port_colon(authority);
  std::string_view host_text = authority.substr(0, colon);
  if (host_text.empty() && (special || colon != std::string_view::npos)) {
    return fail("missing host");
  }
  auto host = parse_host(host_text, special);
  if (!host.ok()) return host.error();
  url.host = std::move(host.value());
  if (colon != std::string_view::npos) {
    if (auto port = read_port(authority.substr(colon + 1), url); !port.ok()) return port;
  }
  // The position moves past the authority only on success.
  in.p = end;
  return {};
}

// Only controls and non-ASCII bytes are encoded; dot segments are left as written.
void read_opaque_path(UrlInput& in, Url& url) {
  while (in.here() != kEof && in.here() != '?' && in.here() != '#') {
    append_encoded(url.path, static_cast<unsigned char>(in.text[in.p]), EncodeSet::C0);
    ++in.p;
  }
}

// Segments with "." and ".." resolved, each percent-encoded.
void read_path(UrlInput& in, Url& url, bool special) {
  // Special URLs always have a path; others only when one is written.
  const bool has_path = special || (in.here() != kEof && in.here() != '?' && in.here() != '#');
  if (!has_path) return;
  if (in.here() == '/' || (special && in.here() == '\\')) ++in.p;
  std::vector<std::string> segments;
  std::string buffer;
  for (;;) {
    uint32_t ch = in.here();
    bool sep = ch == '/' || (special && ch == '\\');
    if (ch == kEof || sep || ch == '?' || ch == '#') {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        if (!sep) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!sep) segments.emplace_back();
      } else {
        segments.push_back(buffer);
      }
      buffer.clear();
      if (!sep) break;
      ++in.p;
      continue;
    }
    append_encoded(buffer, static_cast<unsigned char>(ch), EncodeSet::Path);
    ++in.p;
  }
  for (const std::string& s : segments) {
    url.path += '/';
    url.path += s;
  }
}

// Special schemes also encode "'" in the query. A "?" with nothing after it still sets an empty
// query.
void read_query(UrlInput& in, Url& url, bool special) {
  if (in.here() != '?') return;
  ++in.p;
  std::string query;
  const EncodeSet set = special ? EncodeSet::SpecialQuery : EncodeSet::Query;
  while (in.here() != kEof && in.here() != '#') {
    append_encoded(query, static_cast<unsigned char>(in.text[in.p]), set);
    ++in.p;
  }
  url.query = std::move(query);
}

void read_fragment(UrlInput& in, Url& url) {
  if (in.here() != '#') return;
  ++in.p;
  std::string fragment;
  while (in.here() != kEof) {
    append_encoded(fragment, static_cast<unsigned char>(in.text[in.p]), EncodeSet::Fragment);
    ++in.p;
  }
  url.fragment = std::move(fragment);
}

}  // namespace

// The first reader that fails ends parsing with its error; no partly read Url is returned.
Result<Url> parse_url(std::string_view raw) {
  UrlInput in{cleaned_input(raw)};
  Url url;
  if (auto scheme = read_scheme(in, url); !scheme.ok()) return scheme.error();
  const bool special = url.is_special();
  if (read_authority_start(in, url, special)) {
    if (auto authority = read_authority(in, url, special); !authority.ok()) {
      return authority.error();
    }
  }
  // opaque_path is set only for a non-special URL whose scheme is not followed by "/".
  if (url.opaque_path)
    read_opaque_path(in, url);
  else
    read_path(in, url, special);
  read_query(in, url, special);
  read_fragment(in, url);
  return url;
}

}  // namespace halvane::framework
