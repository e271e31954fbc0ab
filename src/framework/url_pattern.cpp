#include "framework/url_pattern.h"

#include <utility>

namespace halvane::framework {
namespace {

// Used for standard URL Pattern syntax that this code does not handle; `position` is a byte index
// into the whole pattern text.
Error unsupported(std::string what, size_t position) {
  return Error::message("unsupported URL pattern syntax: " + std::move(what) + " at position " +
                        std::to_string(position));
}
// Used for text that no URL pattern accepts, so it carries no position.
Error invalid(std::string what) {
  return Error::message("invalid URL pattern: " + std::move(what));
}

bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// Control bytes and bytes above 0x7E are always encoded, so each byte of a UTF-8 character becomes
// its own %XX. `query` is the set shared by the cases below. Components not listed, such as
// hostname and port, are never encoded. No set holds '%', so escapes already in the pattern pass
// through unchanged.
bool in_encode_set(unsigned char c, UrlPattern::Component comp, bool special) {
  if (c < 0x20 || c > 0x7E) return true;
  const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
  switch (comp) {
    case UrlPattern::Username:
    case UrlPattern::Password:
      return query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}' || c == '/' ||
             c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') || c == '|';
    case UrlPattern::Pathname:
      return query || c == '?' || c == '`' || c == '{' || c == '}';
    case UrlPattern::Search:
      // Only the search looks at `special`: the apostrophe is encoded only for special schemes.
      return query || (special && c == '\'');
    case UrlPattern::Hash:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    default:
      return false;
  }
}

// Splits one component's pattern text into fixed parts around "*". `offset`
// is the component's position in the whole text, for error messages.
Result<UrlPattern::ComponentPattern> split_component(std::string_view text, size_t offset) {
  // `parts` starts with one empty part, so the empty text gives {""}, which matches only an empty
  // value.
  UrlPattern::ComponentPattern out;
  out.parts.emplace_back();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    size_t at = offset + i;
    switch (c) {
      case '*':
        // Each "*" closes the current part and opens an empty one: "a*b" gives {"a","b"}, "*"
        // gives {"",""}, and "**" gives {"","",""}, which matches the same as "*".
        if (i + 1 < text.size() && (text[i + 1] == '?' || text[i + 1] == '+')) {
          return unsupported(std::string("modifier '") + text[i + 1] + "'", at + 1);
        }
        out.parts.emplace_back();
        break;
      case ':':
        // Every ':' is refused. When a name follows it, the error quotes the name: "/u/:id/x"
        // reports named group ':id'.
        if (i + 1 < text.size() && is_name_start(text[i + 1])) {
          size_t end = i + 1;
          while (end < text.size() && is_name_char(text[end])) ++end;
          return unsupported("named group '" + std::string(text.substr(i, end - i)) + "'", at);
        }
        return unsupported("':' without a group name", at);
      case '(':
      case ')':
        return unsupported("regular expression group", at);
      case '{':
      case '}':
        return unsupported("group", at);
      case '\\':
        return unsupported("escape", at);
      case '+':
        return unsupported("modifier '+'", at);
      default:
        // Every other byte is literal text, including '?', '.' and '/'.
        out.parts.back() += c;
    }
  }
  return out;
}

// A single part is fixed text; two or more parts mean at least one '*'.
bool has_wildcard(const UrlPattern::ComponentPattern& p) { return p.parts.size() > 1; }

// A prefix and a suffix of length zero, so this pattern matches any value.
UrlPattern::ComponentPattern wildcard() { return {{"", ""}}; }

using ComponentPattern = UrlPattern::ComponentPattern;

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Percent-encodes the fixed parts as the standard's encoding callback for
// the component does.
void encode(ComponentPattern& comp, UrlPattern::Component which, bool special) {
  for (std::string& part : comp.parts) {
    bool plain = true;
    for (unsigned char c : part) plain = plain && !in_encode_set(c, which, special);
    // Parts with nothing to encode keep their string and skip the rebuild.
    if (plain) continue;
    std::string out;
    for (unsigned char c : part) {
      if (in_encode_set(c, which, special)) {
        // Upper-case hex, so a space becomes "%20".
        static constexpr char kHex[] = "0123456789ABCDEF";
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    part = std::move(out);
  }
}

// A literal scheme picks the default port in compile_port, and `special` turns on host
// canonicalising and the search's apostrophe rule.
struct ProtocolPattern {
  ComponentPattern pattern;
  bool literal = false;  // no wildcard: `scheme` is the whole protocol
  std::string scheme;    // lower case; empty unless literal
  // True only for a literal http, https, ws, wss or ftp. "http*" is not special, so its hostname
  // is only checked, not canonicalised.
  bool special = false;
};

Result<ProtocolPattern> compile_protocol(std::string_view protocol) {
  if (protocol.empty()) return invalid("empty protocol");
  for (size_t i = 0; i < protocol.size(); ++i) {
    char c = protocol[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.' || c == '*';
    if (!ok) return unsupported(std::string("character '") + c + "' in protocol", i);
  }
  auto proto = split_component(protocol, 0);
  if (!proto.ok()) return proto.error();
  ProtocolPattern out;
  out.pattern = std::move(proto.value());
  for (std::string& part : out.pattern.parts) {
    // Lower-cased to match Url::scheme, which is always lower case.
    for (char& c : part) c = ascii_lower(c);
  }
  out.literal = !has_wildcard(out.pattern);
  if (out.literal) out.scheme = out.pattern.parts[0];
  out.special = out.literal && (out.scheme == "http" || out.scheme == "https" ||
                                out.scheme == "ws" || out.scheme == "wss" || out.scheme == "ftp");
  return out;
}

// `info` is the text before the last "@" of the authority, at `offset`.
Result<void> compile_credentials(std::string_view info, size_t offset, ComponentPattern& username,
                                 ComponentPattern& password) {
  // The first ':' splits the username from the password. With no ':', the whole text is the
  // username and the password stays the wildcard set by Authority.
  size_t colon = info.find(':');
  // "user:name@" reads as a named group ":name" in the standard's syntax.
  if (colon != std::string_view::npos && colon + 1 < info.size() &&
      is_name_start(info[colon + 1])) {
    // Here the text starts with ':' followed by a name, so split_component always fails; its
    // named-group error is returned with the right position.
    return split_component(info.substr(colon), offset + colon).error();
  }
  auto user = split_component(info.substr(0, colon), offset);
  if (!user.ok()) return user.error();
  username = std::move(user.value());
  if (colon != std::string_view::npos) {
    // The password text may be empty ("u:@h"), giving {""}, which matches only an empty password.
    auto pass = split_component(info.substr(colon + 1), offset + colon + 1);
    if (!pass.ok()) return pass.error();
    password = std::move(pass.value());
  }
  return {};
}

// Where the port's ":" stands in host-and-port text; npos when there is none.
Result<size_t> find_port_colon(std::string_view authority) {
  // Without a leading "[", the first ':' belongs to the port, so "h:80" gives 1. With "[", the
  // colon must come right after "]".
  if (authority.empty() || authority.front() != '[') return authority.find(':');
  size_t close = authority.find(']');
  if (close == std::string_view::npos) return invalid("unclosed IPv6 address in hostname");
  if (close + 1 == authority.size()) return std::string_view::npos;
  if (authority[close + 1] != ':') return invalid("unexpected text after IPv6 address");
  return close + 1;
}

Result<ComponentPattern> compile_hostname(std::string_view host_text, size_t offset, bool special) {
  if (host_text.empty()) return invalid("empty hostname");
  // The colons of an IPv6 address would need escapes, which are not
  // supported: such a hostname is refused as a group name.
  auto host = split_component(host_text, offset);
  if (!host.ok()) return host.error();
  // A fixed hostname for a special scheme goes through the URL host parser, so "EXAMPLE.com"
  // becomes "example.com" and IPv4 number forms take the dotted form a parsed Url holds.
  if (!has_wildcard(*host) && special) {
    auto canonical = parse_special_host(host->parts[0]);
    if (!canonical.ok()) return invalid("hostname: " + canonical.error().text);
    host->parts[0] = std::move(canonical.value());
    return host;
  }
  // Hostnames with a '*', and all hostnames of non-special schemes, are only checked for ASCII.
  // They are lower-cased only when special, so a non-special literal keeps its case and compares
  // exactly.
  for (std::string& part : host->parts) {
    for (char& c : part) {
      // The error points at the start of the hostname, not at the offending byte.
      if (static_cast<unsigned char>(c) >= 0x80) return unsupported("non-ASCII hostname", offset);
      if (special) c = ascii_lower(c);
    }
  }
  return host;
}

// A fixed port is canonical: the protocol's default port becomes empty.
Result<ComponentPattern> compile_port(std::string_view port_text, size_t offset,
                                      const ProtocolPattern& protocol) {
  auto p = split_component(port_text, offset);
  if (!p.ok()) return p.error();
  for (const std::string& part : p->parts) {
    for (char c : part) {
      if (c < '0' || c > '9')
        return invalid("port '" + std::string(port_text) + "' is not a number");
    }
  }
  // Only a fixed, non-empty port is converted; "h:" leaves {""}.
  if (!has_wildcard(*p) && !p->parts[0].empty()) {
    unsigned long value = 0;
    for (char c : p->parts[0]) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // The range is checked after each digit, so a long run of digits fails before `value` can
      // wrap.
      if (value > 65535) return invalid("port out of range");
    }
    auto def = protocol.literal ? default_port(protocol.scheme) : std::nullopt;
    // Leading zeros drop out through to_string: "0080" becomes "80", and then "" when the literal
    // scheme's default is 80, as for http. This matches Url::port, which is none for the default
    // port.
    p->parts[0] = (def && *def == value) ? std::string() : std::to_string(value);
  }
  return p;
}

struct Authority {
  ComponentPattern username = wildcard(), password = wildcard();
  ComponentPattern hostname;
  ComponentPattern port{{""}};
};

// The authority is the text at `offset`, after "://" and before the path.
Result<Authority> compile_authority(std::string_view authority, size_t offset,
                                    const ProtocolPattern& protocol) {
  Authority out;
  size_t host_offset = offset;
  // The last '@' ends the credentials, so "a:b@c@h" has host "h" and password "b@c". The
  // password's '@' is encoded as %40.
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    auto credentials =
        compile_credentials(authority.substr(0, at), offset, out.username, out.password);
    if (!credentials.ok()) return credentials.error();
    authority.remove_prefix(at + 1);
    host_offset += at + 1;
  }
  auto port_colon = find_port_colon(authority);
  if (!port_colon.ok()) return port_colon.error();
  // With no port colon, substr(0, npos) takes the whole text as the hostname.
  auto host = compile_hostname(authority.substr(0, *port_colon), host_offset, protocol.special);
  if (!host.ok()) return host.error();
  out.hostname = std::move(host.value());
  if (*port_colon != std::string_view::npos) {
    auto port =
        compile_port(authority.substr(*port_colon + 1), host_offset + *port_colon + 1, protocol);
    if (!port.ok()) return port.error();
    out.port = std::move(port.value());
  }
  // Credentials are encoded after compiling, so they compare with Url's percent-encoded username
  // and password.
  encode(out.username, UrlPattern::Username, protocol.special);
  encode(out.password, UrlPattern::Password, protocol.special);
  return out;
}

Result<ComponentPattern> compile_pathname(std::string_view text, size_t offset, bool special) {
  auto p = split_component(text, offset);
  if (!p.ok()) return p.error();
  for (const std::string& part : p->parts) {
    for (size_t i = 0; i < part.size(); ++i) {
      bool seg_start = i == 0 || part[i - 1] == '/';
      if (seg_start && part[i] == '.' &&
          (i + 1 == part.size() || part[i + 1] == '/' ||
           (part[i + 1] == '.' && (i + 2 == part.size() || part[i + 2] == '/')))) {
        return unsupported("dot segment in pathname", offset + i);
      }
    }
  }
  encode(*p, UrlPattern::Pathname, special);
  return p;
}

// A search or hash: `text` from `offset`, encoded as `which`.
Result<ComponentPattern> compile_encoded(std::string_view text, size_t offset,
                                         UrlPattern::Component which, bool special) {
  auto c = split_component(text, offset);
  if (!c.ok()) return c.error();
  encode(*c, which, special);
  return c;
}

// Left out, empty or "/": any path; left out or empty: any search or hash.
struct Rest {
  ComponentPattern pathname = wildcard(), search = wildcard(), hash = wildcard();
};

// True only for fixed text equal to `t`; a wildcard never counts.
bool is_text(const ComponentPattern& c, std::string_view t) {
  return c.parts.size() == 1 && c.parts[0] == t;
}

// Pathname, search and hash: the text from `rest` to the end.
Result<Rest> compile_rest(std::string_view text, size_t rest, bool special) {
  Rest out;
  // Both searches start at `rest`: the first "/", "?" or "#" after the authority, or the end of
  // the text.
  size_t query_at = text.find('?', rest);
  size_t hash_at = text.find('#', rest);
  if (query_at != std::string_view::npos && hash_at != std::string_view::npos &&
      hash_at < query_at) {
    query_at = std::string_view::npos;  // a "?" inside the hash is part of it
  }
  // "*?" is an optional wildcard in the standard's syntax, not a search.
  if (query_at != std::string_view::npos && query_at > 0 && text[query_at - 1] == '*') {
    return unsupported("modifier '?'", query_at);
  }
  size_t path_end = std::min(query_at, hash_at);
  if (path_end == std::string_view::npos) path_end = text.size();
  if (path_end > rest) {
    auto p = compile_pathname(text.substr(rest, path_end - rest), rest, special);
    if (!p.ok()) return p.error();
    if (!is_text(*p, "") && !is_text(*p, "/")) out.pathname = std::move(p.value());
  }
  if (query_at != std::string_view::npos) {
    size_t end = hash_at == std::string_view::npos ? text.size() : hash_at;
    auto s = compile_encoded(text.substr(query_at + 1, end - query_at - 1), query_at + 1,
                             UrlPattern::Search, special);
    if (!s.ok()) return s.error();
    // A bare "?" with nothing after it leaves the search as any, the same as leaving it out.
    if (!is_text(*s, "")) out.search = std::move(s.value());
  }
  if (hash_at != std::string_view::npos) {
    auto h = compile_encoded(text.substr(hash_at + 1), hash_at + 1, UrlPattern::Hash, special);
    if (!h.ok()) return h.error();
    if (!is_text(*h, "")) out.hash = std::move(h.value());
  }
  return out;
}

}  // namespace

// Fixed text compares exactly. Otherwise the first part must be a prefix and the last a suffix,
// and each middle part is found leftmost after the one before. Example: {"a","b","c"} on "axbyc"
// finds "b" at 2 inside "axby" and matches. The size check keeps the prefix and suffix from
// overlapping: {"ab","ba"} on "aba" fails because 3 < 4.
bool UrlPattern::ComponentPattern::matches(std::string_view value) const {
  if (parts.size() == 1) return value == parts[0];
  const std::string& first = parts.front();
  const std::string& last = parts.back();
  if (value.size() < first.size() + last.size()) return false;
  if (value.substr(0, first.size()) != first) return false;
  if (value.substr(value.size() - last.size()) != last) return false;
  // Middle parts, leftmost first, between the prefix and the suffix.
  size_t pos = first.size();
  size_t end = value.size() - last.size();
  for (size_t i = 1; i + 1 < parts.size(); ++i) {
    // Searching only value.substr(0, end) keeps a middle part out of the suffix.
    size_t found = value.substr(0, end).find(parts[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + parts[i].size();
  }
  return true;
}

std::string UrlPattern::ComponentPattern::text() const {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '*';
    out += parts[i];
  }
  return out;
}

// An absent host, query or fragment compares as empty text. The port text is written into the
// caller's `port`, so it stays alive after this call returns.
UrlPattern::Components UrlPattern::components_of(const Url& url, std::string& port) {
  port = url.port_text();
  return {url.scheme,
          url.username,
          url.password,
          url.host ? std::string_view(*url.host) : std::string_view(),
          port,
          url.path,
          url.query ? std::string_view(*url.query) : std::string_view(),
          url.fragment ? std::string_view(*url.fragment) : std::string_view()};
}

bool UrlPattern::matches(const Components& url) const {
  // Stops at the first component that fails to match.
  for (int i = 0; i < kComponents; ++i) {
    if (!components_[i].matches(url[i])) return false;
  }
  return true;
}

bool UrlPattern::matches(const Url& url) const {
  std::string port;
  return matches(components_of(url, port));
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  // Text that does not parse as a URL matches nothing; the parse error is dropped.
  return parsed.ok() && matches(parsed.value());
}

Result<UrlPattern> compile_url_pattern(std::string_view text) {
  // Only the first "://" splits off the protocol.
  size_t sep = text.find("://");
  if (sep == std::string_view::npos)
    return invalid("missing '://' (relative patterns are not supported)");
  auto protocol = compile_protocol(text.substr(0, sep));
  if (!protocol.ok()) return protocol.error();

  const size_t auth_start = sep + 3;
  size_t auth_end = text.find_first_of("/?#", auth_start);
  if (auth_end == std::string_view::npos) auth_end = text.size();
  auto authority =
      compile_authority(text.substr(auth_start, auth_end - auth_start), auth_start, *protocol);
  if (!authority.ok()) return authority.error();

  // compile_rest gets the whole text and a start index, so its error positions need no adjusting.
  auto rest = compile_rest(text, auth_end, protocol->special);
  if (!rest.ok()) return rest.error();

  UrlPattern pattern;
  // The text is kept as given, not in compiled form.
  pattern.text_ = std::string(text);
  pattern.components_ = {std::move(protocol->pattern),   std::move(authority->username),
                         std::move(authority->password), std::move(authority->hostname),
                         std::move(authority->port),     std::move(rest->pathname),
                         std::move(rest->search),        std::move(rest->hash)};
  return pattern;
}

}  // namespace halvane::framework
