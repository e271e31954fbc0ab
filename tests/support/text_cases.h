// Text cases: hex and UTF-8 forms, random seeds, and running a node
// reference script over a file of cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace halvane::test {

std::string to_hex(std::string_view bytes);
std::string from_hex(std::string_view hex);

// A code point's UTF-8 bytes.
std::string utf8(uint32_t code_point);

// Runs `node tests/js/<script> <input file>` and returns its standard output;
// fails the calling test (and returns "") when node does not exit with 0.
std::string run_node(const std::string& script, const std::filesystem::path& input);

// A seed for random cases, printed so that a failure can be replayed with
// HALVANE_TEST_SEED.
uint32_t test_seed();

}  // namespace halvane::test
