#pragma once
// A fair reader-writer lock: requests are granted strictly in arrival order,
// so a writer that waits is never overtaken by readers that ask after it
// (std::shared_mutex on glibc prefers readers and can starve a writer).
// Readers share the lock up to a limit; a writer holds it alone.
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace shell {

class FairSharedMutex {
  public:
    static constexpr std::uint32_t kMaxReaders = (1u << 29) - 1;  // 536,870,911

    explicit FairSharedMutex(std::uint32_t max_readers = kMaxReaders);
    FairSharedMutex(const FairSharedMutex&) = delete;
    FairSharedMutex& operator=(const FairSharedMutex&) = delete;

    // The standard SharedMutex operations, so std::unique_lock and
    // std::shared_lock work as guards.
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();
    bool try_lock();
    bool try_lock_shared();

    // Requests waiting for the lock (for tests).
    std::size_t waiting() const;

  private:
    struct Waiter {
        bool writer;
        bool granted = false;
        std::condition_variable cv;
    };
    void acquire(bool writer);
    bool can_grant_locked(bool writer) const;
    void grant_waiters_locked();

    mutable std::mutex mutex_;
    std::list<Waiter> queue_;  // arrival order; granted waiters leave when they wake
    std::size_t pending_ = 0;  // waiters not yet granted
    std::uint32_t max_readers_;
    std::uint32_t readers_ = 0;
    bool writer_ = false;
};

// A value behind a FairSharedMutex. read() and write() return guards that
// release the lock when they go out of scope, on every path.
template <class T>
class RwLock {
  public:
    template <class... A>
    explicit RwLock(A&&... args) : value_(std::forward<A>(args)...) {}

    class ReadGuard {
      public:
        explicit ReadGuard(const RwLock& l) : lock_(l.mutex_), value_(l.value_) {}
        const T& operator*() const { return value_; }
        const T* operator->() const { return &value_; }

      private:
        std::shared_lock<FairSharedMutex> lock_;
        const T& value_;
    };
    class WriteGuard {
      public:
        explicit WriteGuard(RwLock& l) : lock_(l.mutex_), value_(l.value_) {}
        T& operator*() const { return value_; }
        T* operator->() const { return &value_; }

      private:
        std::unique_lock<FairSharedMutex> lock_;
        T& value_;
    };

    ReadGuard read() const { return ReadGuard(*this); }
    WriteGuard write() { return WriteGuard(*this); }
    FairSharedMutex& mutex() const { return mutex_; }

  private:
    mutable FairSharedMutex mutex_;
    T value_;
};

}  // namespace shell
