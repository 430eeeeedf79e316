#include "run_deadline.hpp"

#include "host/process.hpp"

namespace host::process {

RunDeadline::RunDeadline(std::optional<std::chrono::milliseconds> timeout, Clock::time_point now) {
    if (timeout)
        timeout_at_ = now + *timeout;
}

void RunDeadline::child_ended(Clock::time_point now) {
    if (ended_)
        return;
    ended_ = true;
    pipes_end_ = now + kPipesAfterExit;
}

RunDeadline::Step RunDeadline::next(Clock::time_point now) const {
    // The pipes' grace counts only while it ends before the time-out: a run
    // whose time-out comes first still ends as timed out.
    const bool grace = ended_ && (!timeout_at_ || pipes_end_ < *timeout_at_);
    const auto until = grace ? std::optional(pipes_end_) : timeout_at_;
    if (!until)
        return {};
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
    if (left.count() <= 0)
        return {grace ? State::PipesLeft : State::TimedOut};
    return {State::Waiting, left};
}

}  // namespace host::process
