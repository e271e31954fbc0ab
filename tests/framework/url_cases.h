// Helpers shared by the manifest tests: running a child process and reading
// files of the source tree.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace halvane::testing {

inline std::string source_path(const std::string& relative) {
  return std::string(HALVANE_SOURCE_DIR) + "/" + relative;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  int signal = 0;
  std::string out;  // standard output and standard error, as the shell merged them
};

// Runs `command` through the shell and collects what it prints.
RunResult run_command(const std::string& command);

// A JSON string literal for `s` (bytes >= 0x80 passed through as UTF-8).
std::string json_string(const std::string& s);

// Writes `text` to a fresh file in the temporary folder; returns its path.
std::string write_temp_file(const std::string& text);

// `n` URLs pieced together at random (fixed seed) from the parts that URL
// parsers get wrong.
std::vector<std::string> random_urls(size_t n);

}  // namespace halvane::testing
