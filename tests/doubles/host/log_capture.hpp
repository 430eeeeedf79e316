#pragma once
// Test double: records every log event while alive. Test programs get it
// through "host/log.hpp"; the product never links it.
#include <string>
#include <string_view>
#include <vector>

#include "host/log.hpp"

namespace host::log {

// While alive, every event of every level is also recorded here (whether or
// not a logger is installed); events the installed logger lets through still
// reach it. One capture at a time.
class Capture {
  public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    struct Event {
        Level level;
        std::string message;
    };
    std::vector<Event> events() const;
    bool contains(Level level, std::string_view message) const;
};

}  // namespace host::log
