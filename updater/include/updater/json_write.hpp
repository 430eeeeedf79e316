#pragma once
// The canonical JSON text that manifest signatures cover: members in byte
// order of their names, no white space, minimal escapes, and a number form of
// its own (host::json_text::float_text; nlohmann's dump() writes -0, 1.5e-07
// and 1e+15 differently).
#include <string>

#include "updater/json_value.hpp"

namespace updater::json {

// A new value with every object's members in name order (byte order of the
// UTF-8 names). `Value` keeps its objects in that order already, so this is a
// deep copy; it is kept as its own step so the signed form stays explicit.
Value canonicalize_json(const Value& v);

// The compact writing of a value: no white space, members in the order the
// value holds them, texts escaped as little as JSON allows.
std::string write_compact(const Value& v);

// write_compact(canonicalize_json(v)): the bytes a manifest signature covers.
std::string canonical_text(const Value& v);

}  // namespace updater::json
