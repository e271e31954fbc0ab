#include "base/result.h"

#include <cerrno>
#include <cstring>

#include "base/panic.h"

namespace halvane {

Error Error::os(int errnum) {
  // strerror_r's GNU form may return a static string instead of filling buf.
  char buf[256];
  buf[0] = '\0';
  const char* msg = strerror_r(errnum, buf, sizeof buf);
  return Error{errnum, std::string(msg) + " (os error " + std::to_string(errnum) + ")"};
}

Error Error::last_os() { return os(errno); }

void throw_unwrap_failure(const char* file, unsigned line, const std::string& text) {
  panic(std::string(file) + ":" + std::to_string(line) +
        ": called unwrap on a failed result: " + text);
}

}  // namespace halvane
