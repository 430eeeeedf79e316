// When a child's run stops waiting: one rule for every backend, read on a
// clock the test sets.
#include "run_deadline.hpp"

#include <gtest/gtest.h>

#include "host/process.hpp"

namespace {

using host::process::kPipesAfterExit;
using host::process::RunDeadline;
using State = RunDeadline::State;
using std::chrono::milliseconds;

TEST(RunDeadline, TheTimeOutOrThePipesGraceWhicheverComesFirst) {
    const RunDeadline::Clock::time_point start{};
    struct Case {
        const char* what;
        std::optional<milliseconds> timeout;
        std::optional<milliseconds> ended_at;  // when the child ended, from the start
        milliseconds now;
        State state;
        std::optional<milliseconds> wait;
    } const table[] = {
        {"no time-out, child running", std::nullopt, std::nullopt, milliseconds(90'000), State::Waiting,
         std::nullopt},
        {"before the time-out", milliseconds(1000), std::nullopt, milliseconds(400), State::Waiting,
         milliseconds(600)},
        {"at the time-out", milliseconds(1000), std::nullopt, milliseconds(1000), State::TimedOut,
         std::nullopt},
        {"past the time-out", milliseconds(1000), std::nullopt, milliseconds(1500), State::TimedOut,
         std::nullopt},
        {"ended, pipes still read", std::nullopt, milliseconds(100), milliseconds(100), State::Waiting,
         kPipesAfterExit},
        {"ended, grace over", std::nullopt, milliseconds(100), milliseconds(100) + kPipesAfterExit,
         State::PipesLeft, std::nullopt},
        {"ended, grace ends before a far time-out", milliseconds(600'000), milliseconds(0), kPipesAfterExit,
         State::PipesLeft, std::nullopt},
        // A time-out that comes before the grace's end still ends the run as one.
        {"ended, time-out within the grace", milliseconds(1000), milliseconds(500), milliseconds(700),
         State::Waiting, milliseconds(300)},
        {"ended, time-out reached within the grace", milliseconds(1000), milliseconds(500),
         milliseconds(1000), State::TimedOut, std::nullopt},
    };
    for (const auto& c : table) {
        RunDeadline deadline(c.timeout, start);
        if (c.ended_at)
            deadline.child_ended(start + *c.ended_at);
        EXPECT_EQ(deadline.child_has_ended(), c.ended_at.has_value()) << c.what;
        const auto step = deadline.next(start + c.now);
        EXPECT_EQ(step.state, c.state) << c.what;
        EXPECT_EQ(step.wait, c.wait) << c.what;
    }
}

TEST(RunDeadline, WaitsRoundUpAndTheGraceStartsAtTheFirstEnd) {
    const RunDeadline::Clock::time_point start{};
    RunDeadline deadline(milliseconds(10), start);
    // A wait cut short to whole milliseconds would wake before the moment and
    // spin; rounded up it wakes after it.
    EXPECT_EQ(deadline.next(start + std::chrono::microseconds(9'001)).wait, milliseconds(1));
    EXPECT_EQ(deadline.next(start + std::chrono::microseconds(9'999)).wait, milliseconds(1));

    RunDeadline ended(std::nullopt, start);
    ended.child_ended(start);
    ended.child_ended(start + milliseconds(3000));  // seen again: the grace is not moved on
    EXPECT_EQ(ended.next(start + kPipesAfterExit).state, State::PipesLeft);
}

}  // namespace
