// The fixture of the end-to-end tests of framework_probe_app: a private X
// server, folders and environment per test, the probe started as a child.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/files.h"
#include "support/x_server.h"

namespace halvane::test {

using Json = nlohmann::json;

// Generous bounds that only catch hangs (a sanitizer build starts slowly).
constexpr auto kStart = 90s;
constexpr auto kStep = 60s;

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.ok()) << "Xvfb did not start";
    for (const char* sub : {"/cache", "/data", "/config", "/home", "/run"}) {
      std::filesystem::create_directories(dir_.path().string() + sub);
    }
    chmod((dir_.path().string() + "/run").c_str(), 0700);
  }

  std::unique_ptr<Child> start(std::vector<std::string> args) {
    args.insert(args.begin(), PROBE_APP);
    return std::make_unique<Child>(
        args,
        std::map<std::string, std::string>{
            {"DISPLAY", x_.display()},
            {"XDG_CACHE_HOME", dir_.path().string() + "/cache"},
            {"XDG_DATA_HOME", dir_.path().string() + "/data"},
            {"XDG_CONFIG_HOME", dir_.path().string() + "/config"},
            {"XDG_RUNTIME_DIR", dir_.path().string() + "/run"},
            {"HOME", dir_.path().string() + "/home"},
            {"NO_AT_BRIDGE", "1"},
            // No session bus in this namespace; nothing here needs one.
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir_.path().string() + "/no-bus"},
            {"WAYLAND_DISPLAY", ""},
            // What the desktop libraries keep until exit is not ours.
            {"LSAN_OPTIONS", "suppressions=" LSAN_SUPPRESSIONS ":print_suppressions=0"}},
        stderr_file());
  }
  std::string stderr_file() const { return dir_.path().string() + "/stderr.txt"; }
  std::string stderr_text() const { return read_bytes(stderr_file()); }
  std::string tool(const std::string& command, int* code = nullptr) {
    return run_tool(x_.display(), command, code);
  }
  static Json report(const std::optional<std::string>& line) {
    if (!line) return Json();
    return Json::parse(line->substr(std::string("REPORT ").size()), nullptr, false);
  }

  TempDir dir_;
  XServer x_{dir_ / "xvfb.log", "1600x1000x24"};
};

}  // namespace halvane::test
