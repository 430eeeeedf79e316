#include "shell/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "fixtures/ready.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"

namespace {

using namespace std::chrono_literals;

TEST(TaskPool, GrowsWhenEveryWorkerIsBlocked) {
    shell::TaskPool pool(1);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<void> blocked_started;
    pool.spawn([&blocked_started, released] {
        blocked_started.set_value();
        released.wait();
    });
    blocked_started.get_future().wait();

    // The only worker is blocked; the next tasks still run.
    std::promise<int> second;
    pool.spawn([&] { second.set_value(2); });
    auto f = second.get_future();
    ASSERT_EQ(f.wait_for(fixtures::kReadyTimeout), std::future_status::ready);
    EXPECT_EQ(f.get(), 2);
    EXPECT_GE(pool.worker_count(), 2u);

    release.set_value();
}

TEST(TaskPool, IdleWorkersAreReusedInsteadOfStartingNewOnes) {
    shell::TaskPool pool(2);
    for (int i = 0; i < 50; ++i) {
        // A worker that just finished may not be waiting yet; a task spawned
        // then rightly gets a new worker. Wait until both wait.
        while (pool.idle_workers() < 2) std::this_thread::sleep_for(1ms);
        std::promise<void> done;
        pool.spawn([&] { done.set_value(); });
        done.get_future().wait();
    }
    EXPECT_EQ(pool.worker_count(), 2u);
}

// A burst of blocking tasks grows the pool; once idle, the extra workers end
// and the first ones stay, so a long run does not keep every thread it ever
// needed.
TEST(TaskPool, ExtraWorkersEndAfterIdlingAndTheFirstOnesStay) {
    shell::TaskPool pool(2, 200ms);
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 20; ++i) {
        pool.spawn([&started, released] {
            ++started;
            released.wait();
        });
    }
    while (started < 20) std::this_thread::sleep_for(1ms);
    EXPECT_GE(pool.worker_count(), 20u);
    release.set_value();
    const auto until = std::chrono::steady_clock::now() + fixtures::kReadyTimeout;
    while (pool.worker_count() > 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.worker_count(), 2u);
    std::this_thread::sleep_for(600ms);  // the first ones never end
    EXPECT_EQ(pool.worker_count(), 2u);

    // The pool still grows and runs tasks afterwards.
    std::promise<void> again;
    pool.spawn([&] { again.set_value(); });
    EXPECT_EQ(again.get_future().wait_for(fixtures::kReadyTimeout), std::future_status::ready);
}

TEST(TaskPool, ExceptionsAreLoggedAndTheWorkerSurvives) {
    host::log::Capture capture;
    {
        shell::TaskPool pool(1);
        pool.spawn_background("[Install] install task", [] { throw std::runtime_error("disk full"); });
        pool.spawn([] { throw std::runtime_error("boom"); });
        std::promise<void> after;
        pool.spawn([&] { after.set_value(); });
        ASSERT_EQ(after.get_future().wait_for(fixtures::kReadyTimeout), std::future_status::ready);
    }
    EXPECT_TRUE(capture.contains(host::log::Level::Error, "[Install] install task failed: disk full"));
    EXPECT_TRUE(capture.contains(host::log::Level::Error, "task failed: boom"));
}

TEST(TaskPool, DestructionRunsWhatIsQueued) {
    std::atomic<int> ran{0};
    {
        shell::TaskPool pool(1);
        for (int i = 0; i < 20; ++i) pool.spawn([&] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 20);
}

}  // namespace
