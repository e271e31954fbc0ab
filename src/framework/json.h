// The JSON value of the page bridge: the arguments that pages send and the
// answers they get. One library for every user of the bridge.
#pragma once

#include <nlohmann/json.hpp>

namespace halvane::framework {

using Json = nlohmann::json;

}  // namespace halvane::framework
