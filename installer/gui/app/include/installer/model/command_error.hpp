#pragma once
#include <stdexcept>

namespace installer {

// Thrown by a command body: the call is rejected with exactly this text.
class CommandError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

}  // namespace installer
