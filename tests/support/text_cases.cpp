/*
 * Helpers for text test cases: they turn bytes into lowercase hex and back, encode a code point as
 * UTF-8, run a node script from HALVANE_JS_DIR over an input file, and pick a random seed. The
 * functions share no state. run_node reports a failed run through gtest instead of throwing.
 */
#include "text_cases.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>

#include "support/child_process.h"

namespace halvane::test {

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // The high nibble comes first, so byte 0xA5 becomes "a5".
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  // Only whole pairs are read, so a trailing odd digit is dropped: "abc" yields the single byte
  // 0xab.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

std::string utf8(uint32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string run_node(const std::string& script, const std::filesystem::path& input) {
  // Each part is wrapped in single quotes so that a path with spaces reaches the shell as one
  // argument.
  const std::string command = std::string("'") + HALVANE_NODE + "' '" + HALVANE_JS_DIR + "/" +
                              script + "' '" + input.string() + "'";
  RunResult run = run_command(command);
  if (run.exit_code != 0) {
    ADD_FAILURE() << command << " ended with exit code " << run.exit_code << " (signal "
                  << run.signal << ")\n"
                  << run.out;
    // This records a non-fatal failure and returns empty output, so the calling test carries on
    // but is marked failed.
    return {};
  }
  return run.out;
}

uint32_t test_seed() {
  uint32_t seed;
  if (const char* env = std::getenv("HALVANE_TEST_SEED")) {
    // The variable is read with stoul, so a value that is not a number throws.
    seed = static_cast<uint32_t>(std::stoul(env));
  } else {
    seed = std::random_device{}();
  }
  // The seed is printed even when it came from the environment, so every run's log shows how to
  // replay it.
  std::printf("random seed (HALVANE_TEST_SEED): %u\n", seed);
  return seed;
}

}  // namespace halvane::test
