#pragma once
// Test double: an environment variable set (or unset) for a scope.
#include <optional>
#include <string>

#include "host/env.hpp"

namespace host::env {

// Sets (or unsets) a variable for the lifetime of the guard and restores the
// previous state afterwards: the value it had, removed, or derived again.
class ScopedVar {
  public:
    ScopedVar(std::string name, std::optional<std::string> value);
    ~ScopedVar();
    ScopedVar(const ScopedVar&) = delete;
    ScopedVar& operator=(const ScopedVar&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;  // the value set, if any
    bool saved_derived_ = false;
};

}  // namespace host::env
