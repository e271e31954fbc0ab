// Helpers shared by the foundation tests: a scratch folder that removes
// itself, random text, and running a node script over a file of cases.
#pragma once

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

void write_bytes(const std::filesystem::path& path, std::string_view bytes);
std::string read_bytes(const std::filesystem::path& path);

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
