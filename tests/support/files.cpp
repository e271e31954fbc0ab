/*
 * Builds paths into the source tree from HALVANE_SOURCE_DIR.
 */
#include "files.h"

namespace halvane::test {

std::string source_path(const std::string& relative) {
  return std::string(HALVANE_SOURCE_DIR) + "/" + relative;
}

}  // namespace halvane::test
