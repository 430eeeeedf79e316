#include "shell/rw_lock.hpp"

#include <shared_mutex>

namespace shell {

FairSharedMutex::FairSharedMutex(std::uint32_t max_readers) : max_readers_(max_readers ? max_readers : 1) {}

bool FairSharedMutex::can_grant_locked(bool writer) const {
    if (writer)
        return !writer_ && readers_ == 0;
    return !writer_ && readers_ < max_readers_;
}

void FairSharedMutex::acquire(bool writer) {
    std::unique_lock lock(mutex_);
    // Only a request that finds nobody waiting may go ahead at once; anything
    // else queues behind earlier arrivals.
    if (pending_ == 0 && can_grant_locked(writer)) {
        if (writer)
            writer_ = true;
        else
            ++readers_;
        return;
    }
    auto it = queue_.emplace(queue_.end());
    it->writer = writer;
    ++pending_;
    it->cv.wait(lock, [&] { return it->granted; });
    queue_.erase(it);
}

void FairSharedMutex::grant_waiters_locked() {
    // Grants from the head of the queue while the head can be served; a
    // waiter that cannot be served blocks everyone behind it.
    for (auto& w : queue_) {
        if (w.granted)
            continue;
        if (!can_grant_locked(w.writer))
            break;
        if (w.writer)
            writer_ = true;
        else
            ++readers_;
        w.granted = true;
        --pending_;
        w.cv.notify_one();
        if (w.writer)
            break;
    }
}

void FairSharedMutex::lock() {
    acquire(true);
}
void FairSharedMutex::lock_shared() {
    acquire(false);
}

void FairSharedMutex::unlock() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    grant_waiters_locked();
}

void FairSharedMutex::unlock_shared() {
    std::lock_guard lock(mutex_);
    --readers_;
    grant_waiters_locked();
}

bool FairSharedMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (pending_ != 0 || !can_grant_locked(true))
        return false;
    writer_ = true;
    return true;
}

bool FairSharedMutex::try_lock_shared() {
    std::lock_guard lock(mutex_);
    if (pending_ != 0 || !can_grant_locked(false))
        return false;
    ++readers_;
    return true;
}

std::size_t FairSharedMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

}  // namespace shell
