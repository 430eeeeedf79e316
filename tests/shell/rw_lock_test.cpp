/*
 * Checks the queueing order of FairSharedMutex and the guard release of RwLock. The threaded tests
 * poll waiting(), the number of queued requests, before they take the next step, so the order of
 * requests is forced rather than left to sleeps. A lock held by the test's own thread keeps the
 * others queued until the scene is set. The remaining tests use try calls, which return at once
 * and need no second thread.
 */
#include "shell/rw_lock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ready.hpp"

namespace {

using namespace std::chrono_literals;

// Waits (with the tests' generous ceiling) for a state the test then relies on.
void wait_until(const std::function<bool()>& done) {
    // A timeout is recorded as a failure but does not leave the caller, so the code after it still
    // releases the lock and joins its threads.
    EXPECT_TRUE(fixtures::eventually(done, fixtures::kReadyTimeout, 1ms));
}

// A reader holds the lock; a writer asks for it; then a second reader asks.
// Returns the order in which the writer and the second reader got the lock.
// `writer_queued` waits until the writer's request has been made,
// `reader_queued` until the reader's has been made or granted (its argument).
template <class Lock>
std::vector<std::string> later_reader_vs_waiting_writer(
    Lock& lock, const std::function<void()>& writer_queued,
    const std::function<void(const std::atomic<bool>&)>& reader_queued) {
    std::atomic<bool> reader_in{false};
    std::mutex order_mutex;
    std::vector<std::string> order;
    auto record = [&](const char* who) {
        // The list has its own mutex, so recording does not rely on the lock under test to keep
        // threads apart.
        std::lock_guard g(order_mutex);
        order.emplace_back(who);
    };
    // This shared hold makes the writer queue and stays in place until the second reader has asked
    // as well.
    lock.lock_shared();
    std::thread writer([&] {
        lock.lock();
        // Recorded while the lock is held, so the list shows the order of grants.
        record("writer");
        lock.unlock();
    });
    writer_queued();
    std::thread reader([&] {
        lock.lock_shared();
        record("reader");
        reader_in = true;
        lock.unlock_shared();
    });
    // reader_in is passed along because a lock that lets the reader straight in would not show it
    // as queued; the callback can then watch the flag instead.
    reader_queued(reader_in);
    // Must come after both requests. Released earlier, the writer could get in before the reader
    // had even asked, and the order would prove nothing about fairness.
    lock.unlock_shared();
    writer.join();
    reader.join();
    return order;
}

TEST(FairSharedMutex, WaitingWriterIsNotOvertakenByLaterReader) {
    shell::FairSharedMutex lock;
    // The count goes to 1 for the writer and then to 2, which shows that the later reader queues
    // although the lock is held only for reading at that moment.
    auto order = later_reader_vs_waiting_writer(
        lock, [&] { wait_until([&] { return lock.waiting() == 1; }); },
        [&](const std::atomic<bool>&) { wait_until([&] { return lock.waiting() == 2; }); });
    EXPECT_EQ(order, (std::vector<std::string>{"writer", "reader"}));
}

TEST(FairSharedMutex, ReadersShareWriterExcludes) {
    shell::FairSharedMutex lock;
    lock.lock_shared();
    EXPECT_TRUE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    // Two shared holds exist, one from lock_shared and one from the successful try, so two
    // releases are needed before a writer fits. The failed try_lock has nothing to release.
    lock.unlock_shared();
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
    lock.unlock();
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
}

TEST(FairSharedMutex, ReaderLimitQueuesFurtherReaders) {
    // The default limit is 2^29 - 1. The test passes 2 to the constructor instead, so that two
    // holds fill the lock.
    EXPECT_EQ(shell::FairSharedMutex::kMaxReaders, 536'870'911u);
    shell::FairSharedMutex lock(2);
    lock.lock_shared();
    lock.lock_shared();
    EXPECT_FALSE(lock.try_lock_shared());
    std::atomic<bool> third{false};
    std::thread t([&] {
        lock.lock_shared();
        third = true;
        lock.unlock_shared();
    });
    wait_until([&] { return lock.waiting() == 1; });
    // Not a race: the thread has been seen in the queue, and both reader slots are still taken.
    EXPECT_FALSE(third.load());
    // Frees one slot of two. The third reader must get in while the other hold is still in place,
    // so it waits for a slot and not for an empty lock.
    lock.unlock_shared();
    t.join();
    EXPECT_TRUE(third.load());
    lock.unlock_shared();
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(FairSharedMutex, ReadersQueuedBehindWriterAreGrantedTogether) {
    shell::FairSharedMutex lock;
    lock.lock();
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    std::atomic<bool> release{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            lock.lock_shared();
            int now = ++inside;
            int p = peak.load();
            // Raises peak to now unless it is already as high. A failed exchange reloads p: with
            // now 2 and another thread storing 3 first, p becomes 3 and the loop ends.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            wait_until([&] { return release.load(); });
            --inside;
            lock.unlock_shared();
        });
    }
    // Unlocking before all three are queued would let a late reader enter by itself, without
    // testing the joint grant.
    wait_until([&] { return lock.waiting() == 3; });
    lock.unlock();
    // None of them leaves before `release`, so all three inside at once
    // shows they were granted together, not one after another.
    const bool together =
        fixtures::eventually([&] { return peak.load() == 3; }, fixtures::kReadyTimeout, 1ms);
    // Read before release is set, since the readers count themselves out afterwards.
    const int inside_together = inside.load();
    // Set whether or not the three got in together; otherwise the readers would sit in their wait
    // and hold up the joins.
    release = true;
    for (auto& r : readers) r.join();
    EXPECT_TRUE(together);
    EXPECT_EQ(inside_together, 3);
    EXPECT_EQ(lock.waiting(), 0u);
    EXPECT_TRUE(lock.try_lock());
    lock.unlock();
}

TEST(RwLock, GuardsAreReleasedWhenTheBodyThrows) {
    shell::RwLock<std::string> value("a");
    EXPECT_THROW(
        {
            auto w = value.write();
            *w = std::string("b");
            throw std::runtime_error("fails while holding the write guard");
        },
        std::runtime_error);
    EXPECT_THROW(
        {
            auto r = value.read();
            throw std::runtime_error(*r);
        },
        std::runtime_error);
    // Succeeds only if both guards let go while the exceptions unwound; a leftover read or write
    // hold would make it fail. It has to be unlocked again before the read below, which would
    // otherwise block. That read finds "b": the throw does not undo the write.
    EXPECT_TRUE(value.mutex().try_lock());
    value.mutex().unlock();
    EXPECT_EQ(*value.read(), "b");
}

}  // namespace
