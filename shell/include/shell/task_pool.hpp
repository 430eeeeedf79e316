#pragma once
// The task runtime shared by commands and background tasks. Tasks may block
// (HTTP requests, child processes, a folder picker, a whole install), so the
// pool never lets a queued task wait for a busy worker: when every worker is
// occupied it starts another one. The workers it started with stay until the
// pool is destroyed; those started beyond them end after a while without work.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace shell {

class TaskPool {
  public:
    // Starts `initial_workers` workers at once (at least one); they stay. A
    // worker started beyond them ends once it has waited `retire_after`
    // without a task.
    explicit TaskPool(std::size_t initial_workers = default_workers(),
                      std::chrono::milliseconds retire_after = std::chrono::seconds(30));
    // Runs what is still queued, then waits for every worker to finish.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Starts the task; never waits for it. An exception that escapes the task
    // is logged at ERROR and goes no further.
    void spawn(std::function<void()> task);

    // A long-running task whose failure is only logged: an exception thrown
    // by `body` becomes the ERROR line "{name} failed: {what}".
    void spawn_background(std::string name, std::function<void()> body);

    // Workers running now (for tests and diagnostics).
    std::size_t worker_count() const;
    // Workers waiting for a task.
    std::size_t idle_workers() const;

    static std::size_t default_workers() noexcept;

  private:
    void start_worker_locked();
    void worker_loop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::unordered_map<std::thread::id, std::thread> workers_;
    // Workers that ended for lack of work, joined at the next start and at
    // destruction.
    std::vector<std::thread> retired_;
    std::size_t keep_;
    std::chrono::milliseconds retire_after_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The process-wide runtime of the windowed mode. It is never destroyed: the
// process ends when the window closes, whatever tasks still run.
TaskPool& runtime();

}  // namespace shell
