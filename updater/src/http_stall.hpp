#pragma once
// The client's stall rule, measured by the client itself so that it is the
// same over every transport: a transfer ends when fewer than `rate` bytes per
// second arrived over the last `limit` (the window), measured from when the
// rule started.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace updater::http::detail {

class StallMeter {
  public:
    using Clock = std::chrono::steady_clock;

    StallMeter(std::chrono::seconds limit, std::uint32_t rate)
        : limit_(limit),
          need_(static_cast<std::uint64_t>(rate) * static_cast<std::uint64_t>(limit.count())) {}

    // Starts measuring afresh (the transfer starts, or resumes after a pause).
    void restart(Clock::time_point now) {
        start_ = now;
        samples_.clear();
        in_window_ = 0;
    }

    void add(Clock::time_point now, std::size_t bytes) {
        // Samples are kept per tenth of a second, so a fast transfer does
        // not keep one per chunk.
        if (!samples_.empty() && now - samples_.back().first < std::chrono::milliseconds(100))
            samples_.back().second += bytes;
        else
            samples_.emplace_back(now, bytes);
        in_window_ += bytes;
        while (!samples_.empty() && samples_.front().first < now - limit_) {
            in_window_ -= samples_.front().second;
            samples_.pop_front();
        }
    }

    // When the rule ends the transfer if nothing more arrives: the first
    // moment, a full window after the start, at which the last window holds
    // less than the rate asks for. Possibly in the past.
    Clock::time_point deadline() const {
        const Clock::time_point first = start_ + limit_;
        if (in_window_ < need_)
            return first;
        // As time passes, samples leave the window oldest first: the window
        // holds too little once the newest samples that still make up the
        // rate have left. Counted from the newest, so that a fast transfer
        // takes a step or two, not one per sample.
        std::uint64_t newest = 0;
        for (auto s = samples_.rbegin(); s != samples_.rend(); ++s) {
            newest += s->second;
            if (newest >= need_)
                return std::max(first, s->first + limit_);
        }
        return first;
    }

  private:
    std::chrono::seconds limit_;
    std::uint64_t need_;
    Clock::time_point start_{};
    std::uint64_t in_window_ = 0;
    std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
};

}  // namespace updater::http::detail
