/*
 * Compiles glob text into a compact byte program and matches whole labels against it. compile_glob
 * turns each token into one or two program bytes and expands every bracket class into a string in
 * sets_, prefixed '=' or '!'. GlobPattern::matches walks that program over the label with a single
 * star backtrack point. Literal and class comparisons treat '/' and '\' as equal.
 */
#include "framework/glob.h"

namespace halvane::framework {
namespace {

// Program bytes: 'l' + literal byte (stored in sets_ as a one-byte set would
// waste space, so literals are inline), '*' any run, '?' one character,
// 's' + set index.
bool is_separator(char c) { return c == '/' || c == '\\'; }

bool same_char(char pattern, char label) {
  return pattern == label || (is_separator(pattern) && is_separator(label));
}

Error glob_error(std::string_view pattern, std::string_view what, size_t pos) {
  return Error::message("error parsing glob '" + std::string(pattern) + "': " + std::string(what) +
                        " at position " + std::to_string(pos));
}

}  // namespace

Result<GlobPattern> compile_glob(std::string_view pattern) {
  GlobPattern g;
  g.text_ = std::string(pattern);
  for (size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '*') {
      // Consecutive stars collapse to one, e.g. "a**b" compiles like "a*b", so matches only ever
      // meets single star bytes.
      if (g.program_.empty() || g.program_.back() != '*') g.program_ += '*';
    } else if (c == '?') {
      g.program_ += '?';
    } else if (c == '[') {
      size_t start = i;
      size_t j = i + 1;
      bool negate = false;
      if (j < pattern.size() && pattern[j] == '!') {
        negate = true;
        ++j;
      }
      std::string set;
      bool first = true;
      for (;; ++j) {
        if (j >= pattern.size()) return glob_error(pattern, "unclosed character class", start);
        char m = pattern[j];
        // A ']' right after '[' or '[!' is a member, not the end: "[]a]" matches ']' or 'a'.
        if (m == ']' && !first) break;
        first = false;
        // A '-' just before the closing ']' is literal: "[a-]" holds 'a' and '-'.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
          char hi = pattern[j + 2];
          if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(m)) {
            return glob_error(pattern, "invalid range", j);
          }
          // Ranges go by unsigned byte value; "[a-c]" stores "abc", while "[c-a]" fails as an
          // invalid range.
          for (int k = static_cast<unsigned char>(m); k <= static_cast<unsigned char>(hi); ++k) {
            set += static_cast<char>(k);
          }
          j += 2;
        } else {
          set += m;
        }
      }
      g.sets_.push_back((negate ? "!" : "=") + set);
      g.program_ += 's';
      // The class index is one program byte, read back as unsigned char in matches.
      g.program_ += static_cast<char>(g.sets_.size() - 1);
      // Leaves i on the closing ']', which the loop's ++i steps past.
      i = j;
    } else if (c == ']') {
      return glob_error(pattern, "unopened character class", i);
    } else {
      g.program_ += 'l';
      g.program_ += c;
    }
  }
  if (g.sets_.size() > 255) return glob_error(pattern, "too many character classes", 0);
  return g;
}

bool GlobPattern::matches(std::string_view label) const {
  // Iterative wildcard matching with one backtrack point for the last "*".
  size_t p = 0, s = 0;
  size_t star_p = std::string::npos, star_s = 0;
  // Tests one non-star token against one label character: '?' takes any, 'l' compares its inline
  // byte, 's' looks up its set and inverts the result for '!'.
  auto one = [&](size_t at, char ch) -> bool {
    char op = program_[at];
    if (op == '?') return true;
    if (op == 'l') return same_char(program_[at + 1], ch);
    const std::string& set = sets_[static_cast<unsigned char>(program_[at + 1])];
    bool found = false;
    for (size_t k = 1; k < set.size() && !found; ++k) found = same_char(set[k], ch);
    return set[0] == '=' ? found : !found;
  };
  // '?' occupies one program byte, 'l' and 's' two.
  auto width = [&](size_t at) { return program_[at] == '?' ? 1 : 2; };
  while (s < label.size()) {
    if (p < program_.size() && program_[p] == '*') {
      star_p = ++p;
      star_s = s;
    } else if (p < program_.size() && one(p, label[s])) {
      p += width(p);
      ++s;
    } else if (star_p != std::string::npos) {
      // On a mismatch after a star, the star takes one more character and matching resumes at the
      // token after it; e.g. "*b" on "abb" ends with the star covering "ab".
      p = star_p;
      s = ++star_s;
    } else {
      return false;
    }
  }
  while (p < program_.size() && program_[p] == '*') ++p;
  return p == program_.size();
}

}  // namespace halvane::framework
