#include "shell/task_pool.hpp"

#include <exception>
#include <utility>

#include "host/log.hpp"

namespace shell {
namespace {

void run_guarded(const std::function<void()>& task) noexcept {
    try {
        task();
    } catch (const std::exception& e) {
        host::log::error("task failed: {}", e.what());
    } catch (...) {
        host::log::error("task failed: unknown exception");
    }
}

}  // namespace

std::size_t TaskPool::default_workers() noexcept {
    const unsigned n = std::thread::hardware_concurrency();
    return n < 2 ? 2 : n;
}

TaskPool::TaskPool(std::size_t initial_workers, std::chrono::milliseconds retire_after)
    : keep_(initial_workers == 0 ? 1 : initial_workers), retire_after_(retire_after) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < keep_; ++i) start_worker_locked();
}

TaskPool::~TaskPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Once stopping_ is set no worker is started or retired, so the
    // containers are stable.
    for (auto& [id, worker] : workers_) worker.join();
    for (auto& worker : retired_) worker.join();
}

void TaskPool::start_worker_locked() {
    // A retired worker has left the lock for good; joining it is quick.
    for (auto& worker : retired_) worker.join();
    retired_.clear();
    std::thread worker([this] { worker_loop(); });
    const auto id = worker.get_id();
    // The worker waits for the lock held here, so it finds itself listed.
    workers_.emplace(id, std::move(worker));
}

void TaskPool::spawn(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        // Every idle worker will take one queued task; when the queue holds
        // more tasks than there are idle workers, the newest would wait behind
        // a busy (possibly blocked) worker, so it gets a worker of its own.
        if (idle_ < queue_.size() && !stopping_) {
            start_worker_locked();
            return;
        }
    }
    wake_.notify_one();
}

void TaskPool::spawn_background(std::string name, std::function<void()> body) {
    spawn([name = std::move(name), body = std::move(body)] {
        try {
            body();
        } catch (const std::exception& e) {
            host::log::error("{} failed: {}", name, e.what());
        } catch (...) {
            host::log::error("{} failed: unknown exception", name);
        }
    });
}

std::size_t TaskPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

std::size_t TaskPool::idle_workers() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

void TaskPool::worker_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken =
            wake_.wait_for(lock, retire_after_, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (!woken) {
            // Long without work: a worker beyond the first ones ends.
            if (workers_.size() > keep_) {
                auto self = workers_.find(std::this_thread::get_id());
                retired_.push_back(std::move(self->second));
                workers_.erase(self);
                return;
            }
            continue;
        }
        if (queue_.empty())
            return;  // stopping and nothing left to run
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(task);
        task = nullptr;  // captured state is released outside the lock
        lock.lock();
    }
}

TaskPool& runtime() {
    static TaskPool* pool = new TaskPool();
    return *pool;
}

}  // namespace shell
