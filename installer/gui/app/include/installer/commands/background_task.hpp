#pragma once
// At most one install or uninstall runs at a time: a second start while one
// runs would write into the same folder from two tasks. The slot is taken by
// `start_install` / `start_uninstall` before the task starts and given back
// by the task when it ends, whatever the outcome.
#include <atomic>
#include <memory>

namespace installer {

class BackgroundTaskSlot {
  public:
    class Lease {
      public:
        Lease() = default;
        explicit Lease(std::shared_ptr<BackgroundTaskSlot> slot) noexcept : slot_(std::move(slot)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&& other) noexcept {
            release();
            slot_ = std::move(other.slot_);
            return *this;
        }
        ~Lease() { release(); }
        explicit operator bool() const noexcept { return slot_ != nullptr; }

      private:
        void release() noexcept {
            if (slot_)
                slot_->busy_.store(false, std::memory_order_release);
            slot_.reset();
        }
        std::shared_ptr<BackgroundTaskSlot> slot_;
    };

    // A lease that holds the slot until it is destroyed, or an empty lease
    // when a task already holds it.
    static Lease try_take(const std::shared_ptr<BackgroundTaskSlot>& slot) noexcept {
        bool expected = false;
        if (!slot->busy_.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
            return Lease();
        return Lease(slot);
    }

    bool busy() const noexcept { return busy_.load(std::memory_order_acquire); }

  private:
    std::atomic<bool> busy_{false};
};

}  // namespace installer
