/*
 * Helpers for tests. run_command runs a command through the shell with popen and collects its
 * whole standard output and how it ended. json_string wraps a string in quotes as a JSON string
 * literal. write_temp_file stores text in a new file with a unique name under /tmp and returns
 * that name, or an empty string when mkstemp fails.
 */
#include "test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace halvane::testing {

RunResult run_command(const std::string& command) {
  RunResult r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = pclose(p);
  // A normal exit fills exit_code and a death by signal fills signal; the field that does not
  // apply keeps its default.
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  return r;
}

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string write_temp_file(const std::string& text) {
  char name[] = "/tmp/halvane-manifest-XXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return {};
  size_t off = 0;
  while (off < text.size()) {
    ssize_t w = write(fd, text.data() + off, text.size() - off);
    if (w <= 0) break;
    off += static_cast<size_t>(w);
  }
  close(fd);
  return name;
}

}  // namespace halvane::testing
