// The full name of a type as written in the source, e.g. "halvane::Engine".
#pragma once

#include <string_view>

namespace halvane::framework {

template <typename T>
constexpr std::string_view type_name() {
  // GCC and Clang spell the function as "... type_name() [with T = X]" or
  // "... type_name() [T = X]"; the name is what follows "T = ".
  std::string_view f = __PRETTY_FUNCTION__;
  auto start = f.find("T = ") + 4;
  auto end = f.find_first_of(";]", start);
  return f.substr(start, end - start);
}

}  // namespace halvane::framework
