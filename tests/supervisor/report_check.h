// Evaluates a failure-report script with node against a stand-in page and
// tells whether the report element ends up holding exactly `expected_text`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "support/files.h"

namespace halvane::test {

// Tells the page check which of the two report layouts to look for.
enum class ReportKind { Startup, Fatal };

// Writes the script and the expected text into a temporary folder, then runs node on
// REPORT_PAGE_JS with both paths and the kind. It succeeds only when node exits with 0 and prints
// exactly "ok\n". A failed launch reports the error text; any other result reports node's stdout
// and stderr.
inline ::testing::AssertionResult page_shows_report(const std::string& script,
                                                    const std::string& expected_text,
                                                    ReportKind kind) {
  TempDir dir;
  write_bytes(dir / "script.js", script);
  write_bytes(dir / "expected.txt", expected_text);
  auto command = platform::new_command(NODE_PATH);
  platform::command_arg(command, REPORT_PAGE_JS);
  platform::command_arg(command, (dir / "script.js").string());
  platform::command_arg(command, (dir / "expected.txt").string());
  platform::command_arg(command, kind == ReportKind::Startup ? "startup" : "fatal");
  auto output = platform::run_command_output(command);
  if (!output) return ::testing::AssertionFailure() << "node: " << output.error().text;
  if (!output->status.is_code(0) || output->stdout_bytes != "ok\n") {
    return ::testing::AssertionFailure() << output->stdout_bytes << output->stderr_bytes;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace halvane::test
