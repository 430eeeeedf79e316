#pragma once
// The JSON value that reading, writing and signing share.
#include <nlohmann/json.hpp>

namespace updater::json {

// Key-ordered objects: member names sort as sequences of unsigned bytes.
using Value = nlohmann::json;

}  // namespace updater::json
