/*
 * Parses semantic version text of the form MAJOR.MINOR.PATCH, optionally followed by -pre-release
 * and then +build identifiers, into a SemVer. parse_semver keeps one position and passes it by
 * reference to number() for each numeric part and to identifiers() for each dot-separated list.
 * Each helper resumes where the last one stopped and leaves pos on the first byte it did not take.
 * The first problem found is returned as an Error, and nothing after it is read.
 */
#include "framework/context.h"

namespace halvane::framework {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

Error semver_error(std::string what) { return Error::message(std::move(what)); }

Result<uint64_t> number(std::string_view text, size_t& pos, const char* which) {
  size_t start = pos;
  uint64_t value = 0;
  while (pos < text.size() && is_digit(text[pos])) {
    uint64_t digit = static_cast<uint64_t>(text[pos] - '0');
    // Checked before multiplying: value*10+digit fits only when value <= (UINT64_MAX - digit) /
    // 10, so an overlong part fails here instead of wrapping.
    if (value > (UINT64_MAX - digit) / 10) {
      return semver_error(std::string("value of ") + which + " version number exceeds u64");
    }
    value = value * 10 + digit;
    ++pos;
  }
  if (pos == start) {
    if (pos == text.size()) {
      return semver_error(std::string("unexpected end of input while parsing ") + which +
                          " version number");
    }
    return semver_error(std::string("unexpected character '") + text[pos] + "' while parsing " +
                        which + " version number");
  }
  // Checked once the whole number is read: "0" passes, "00" and "01" fail.
  if (pos - start > 1 && text[start] == '0') {
    return semver_error(std::string("invalid leading zero in ") + which + " version number");
  }
  return value;
}

// An identifier is a run of ASCII letters, digits and '-'; the run stops at any other byte, which
// the caller then sees at pos. Only pre-release (numeric_rules) rejects a leading zero in an
// all-digit identifier, so "+01" is accepted as build metadata.
Result<std::vector<std::string>> identifiers(std::string_view text, size_t& pos, const char* which,
                                             bool numeric_rules) {
  std::vector<std::string> out;
  for (;;) {
    size_t start = pos;
    while (pos < text.size() && is_ident_char(text[pos])) ++pos;
    std::string_view id = text.substr(start, pos - start);
    // An empty segment fails, as in "1.0.0-" or "1.0.0-a..b".
    if (id.empty()) return semver_error(std::string("empty identifier segment in ") + which);
    bool all_digits = true;
    for (char c : id) all_digits = all_digits && is_digit(c);
    if (numeric_rules && all_digits && id.size() > 1 && id[0] == '0') {
      return semver_error(std::string("invalid leading zero in ") + which + " identifier");
    }
    out.emplace_back(id);
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      continue;
    }
    return out;
  }
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  size_t pos = 0;
  if (text.empty()) return semver_error("empty string, expected a semver version");
  const char* names[] = {"major", "minor", "patch"};
  uint64_t* fields[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto n = number(text, pos, names[i]);
    if (!n.ok()) return n.error();
    *fields[i] = n.value();
    if (i < 2) {
      if (pos >= text.size()) {
        return semver_error(std::string("unexpected end of input while parsing ") + names[i + 1] +
                            " version number");
      }
      if (text[pos] != '.') {
        return semver_error(std::string("unexpected character '") + text[pos] + "' after " +
                            names[i] + " version number, expected '.'");
      }
      ++pos;
    }
  }
  if (pos < text.size() && text[pos] == '-') {
    ++pos;
    auto pre = identifiers(text, pos, "pre-release", true);
    if (!pre.ok()) return pre.error();
    v.pre_release = std::move(pre.value());
  }
  if (pos < text.size() && text[pos] == '+') {
    ++pos;
    auto build = identifiers(text, pos, "build metadata", false);
    if (!build.ok()) return build.error();
    v.build = std::move(build.value());
  }
  // Also reports bytes that identifiers() stopped at: "1.0.0-a_b" takes ["a"] as the pre-release
  // and then fails on '_'.
  if (pos < text.size()) {
    return semver_error(std::string("unexpected character '") + text[pos] +
                        "' after patch version number");
  }
  return v;
}

}  // namespace halvane::framework
