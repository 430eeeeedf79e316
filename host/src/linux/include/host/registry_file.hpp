#pragma once
// The Linux registry hive: one JSON file with its lock file beside it.
#include <memory>
#include <string>

#include "host/registry.hpp"

namespace host::registry {

// A hive in one JSON file with its lock file ("<file>.lock") beside it.
std::shared_ptr<Backend> file_backend(std::string native_path);

}  // namespace host::registry
