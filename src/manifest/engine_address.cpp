#include "manifest/engine_address.h"

namespace halvane::manifest {

std::string engine_origin(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace halvane::manifest
