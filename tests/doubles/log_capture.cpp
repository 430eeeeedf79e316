/*
 * Collects log messages for tests through one process-wide recorder. While a capture is active the
 * recorder stores each message, and it also passes messages on to the installed logger. The mutex
 * guards both the flag and the events.
 */
#include "host/log_capture.hpp"

#include <mutex>
#include <stdexcept>

namespace host::log {
namespace {

// Lives until the process ends, so a thread still writing while a capture
// ends never touches a freed recorder.
class Recorder final : public Sink {
  public:
    bool enabled(Level) const noexcept override { return true; }

    void write(Level level, std::string_view message) override {
        {
            // The lock ends with this block, so the installed logger runs without it and may take
            // its time or log again.
            std::lock_guard lock(mutex);
            if (active)
                events.push_back({level, std::string(message)});
        }
        if (Sink* logger = installed_logger(); logger && logger->enabled(level))
            logger->write(level, message);
    }

    mutable std::mutex mutex;
    bool active = false;
    std::vector<Capture::Event> events;
};

Recorder& recorder() {
    static auto* r = new Recorder;
    return *r;
}

}  // namespace

Capture::Capture() {
    Recorder& r = recorder();
    {
        std::lock_guard lock(r.mutex);
        // Throwing before redirect leaves the running capture as it was, since no destructor runs
        // for this object.
        if (r.active)
            throw std::logic_error("only one log capture at a time");
        r.active = true;
        r.events.clear();
    }
    redirect(&r);
}

Capture::~Capture() {
    // Redirecting first stops new messages; a write already under way finds active false once the
    // lock is released.
    redirect(nullptr);
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    r.active = false;
    r.events.clear();
}

std::vector<Capture::Event> Capture::events() const {
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    return r.events;
}

bool Capture::contains(Level level, std::string_view message) const {
    Recorder& r = recorder();
    std::lock_guard lock(r.mutex);
    for (const auto& e : r.events)
        if (e.level == level && e.message == message)
            return true;
    return false;
}

}  // namespace host::log
