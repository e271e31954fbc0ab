// Text as one double-quoted JavaScript string literal. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace halvane::supervisor {

std::string js_string_literal(std::string_view text);

}  // namespace halvane::supervisor
