// URLs parsed by the WHATWG URL rules, as a browser parses a page's address.
//
// Covers special schemes (http, https, ws, wss, ftp) and any other scheme
// ("halvane:", "about:", ...). file: URLs and hosts that need IDNA mapping
// (non-ASCII domains) are refused with an error instead of being guessed.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace halvane::framework {

struct Url {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded as serialised
  std::string password;
  std::optional<std::string> host;  // serialised: domain, dotted IPv4 or "[v6]"; none for "about:x"
  std::optional<uint16_t> port;     // none when absent or the scheme's default
  std::string path;                 // serialised path ("/a/b" or the opaque path)
  std::optional<std::string> query;     // without "?"
  std::optional<std::string> fragment;  // without "#"
  bool opaque_path = false;

  bool is_special() const;
  // The whole URL, serialised as the standard does.
  std::string href() const;
  // The hostname as URL Pattern sees it: host, "" when none.
  std::string hostname() const { return host.value_or(""); }
  // The port as text, "" when none.
  std::string port_text() const;
};

// The scheme's default port, when it is a special scheme with one.
std::optional<uint16_t> default_port(std::string_view scheme);

// Parses an absolute URL. Errors are "invalid URL: <reason>".
Result<Url> parse_url(std::string_view input);

// The host parser on its own (special-scheme rules): percent-decoding,
// IPv4 number forms ("0x7f.1"), IPv6 ("[::1]"), lower-casing. Serialised.
Result<std::string> parse_special_host(std::string_view input);

}  // namespace halvane::framework
