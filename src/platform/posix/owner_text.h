// How a user is named in an error: "alice (user id 1000)", or "user id
// 1000" for an id without a name. Asks the account database; any thread.
#pragma once

#include <sys/types.h>

#include <string>

namespace halvane::platform {

std::string owner_text(uid_t uid);

}  // namespace halvane::platform
