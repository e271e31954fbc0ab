// What answers on an engine port in the supervisor's tests: an engine of this
// system (healthy reply) or another program (foreign reply). Tests on the
// fixed engine ports run in a network namespace of their own.
#pragma once

#include <string>

#include "support/loopback.h"

namespace halvane::test {

inline const std::string kHealthyReply =
    "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
    "{\"ok\":true,\"version\":\"9.9.9\",\"site\":\"C:/site.yaml\"}";
inline const std::string kForeignReply =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>another program</html>";

}  // namespace halvane::test
