// When a run of a child process stops waiting, the same rule on every
// system: at the command's time-out; or once the child has ended and its
// pipes are closed; or kPipesAfterExit after the child's end, when a process
// it started still holds them. Only the waiting itself (poll, or one wait on
// the child and both pipes) is the backend's own.
#pragma once

#include <chrono>
#include <optional>

namespace host::process {

class RunDeadline {
  public:
    using Clock = std::chrono::steady_clock;

    RunDeadline(std::optional<std::chrono::milliseconds> timeout, Clock::time_point now);

    // The child has ended: its pipes are read for at most kPipesAfterExit
    // from `now`.
    void child_ended(Clock::time_point now);
    bool child_has_ended() const noexcept { return ended_; }

    enum class State {
        Waiting,    // wait for the child or its pipes, for at most `wait`
        TimedOut,   // the time-out came first: the child is to be killed
        PipesLeft,  // the child ended long enough ago: its pipes are given up
    };
    struct Step {
        State state = State::Waiting;
        // Rounded up to whole milliseconds, so that a wait that ends on time
        // finds the moment passed; nothing: no bound.
        std::optional<std::chrono::milliseconds> wait{};
    };
    Step next(Clock::time_point now) const;

  private:
    std::optional<Clock::time_point> timeout_at_;
    Clock::time_point pipes_end_{};
    bool ended_ = false;
};

}  // namespace host::process
