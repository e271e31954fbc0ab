// Glob patterns over labels (window and web-view labels of access rules).
//
// A compiled pattern owns its program and is immutable; matching is pure and
// may run on any thread. The whole label must match; characters compare
// exactly (case matters) and "/" and "\" count as the same character.
// Syntax: "*" any run of characters, "?" one character, "[...]" one of a set
// ("[!...]" none of it, "a-z" ranges). There is no escape character, since
// "\" is a path separator here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace halvane::framework {

class GlobPattern {
 public:
  const std::string& text() const { return text_; }
  bool matches(std::string_view label) const;

 private:
  friend Result<GlobPattern> compile_glob(std::string_view pattern);
  std::string text_;
  std::vector<std::string> sets_;  // expanded character classes
  std::string program_;            // one byte per token, see glob.cpp
};

// The error text names the position: "error parsing glob 'x[': unclosed
// character class at position 1".
Result<GlobPattern> compile_glob(std::string_view pattern);

}  // namespace halvane::framework
