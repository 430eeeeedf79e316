#pragma once
// Test double: known-folder lookups that fail, as a broken shell-folder
// setting makes them.
#include <cstdint>

#include "host/known_folders.hpp"

namespace host::known_folders {

// Makes lookups of `id` fail with `hresult` for the guard's lifetime; for
// tests of the callers' fallbacks. Guards of different ids may overlap.
class ScopedFailure {
  public:
    ScopedFailure(Id id, std::uint32_t hresult);
    ~ScopedFailure();
    ScopedFailure(const ScopedFailure&) = delete;
    ScopedFailure& operator=(const ScopedFailure&) = delete;

  private:
    Id id_;
};

}  // namespace host::known_folders
