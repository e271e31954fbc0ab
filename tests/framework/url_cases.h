// Cases for the URL tests that run node's reference implementations: JSON
// string literals of the inputs and random URLs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halvane::test {

// A JSON string literal for `s` (bytes >= 0x80 passed through as UTF-8).
std::string json_string(const std::string& s);

// `n` URLs pieced together at random (fixed seed) from the parts that URL
// parsers get wrong.
std::vector<std::string> random_urls(size_t n);

}  // namespace halvane::test
