/*
 * Lets a test make folder lookups fail: each ScopedFailure puts its id and HRESULT in one shared
 * map, which answer consults, and takes the id out again when it ends.
 */
#include "host/known_folder_failure.hpp"

#include <map>
#include <mutex>

namespace host::known_folders {
namespace {

class Failures final : public Source {
  public:
    std::optional<Lookup> answer(Id id) override {
        std::lock_guard lock(mutex_);
        if (auto it = failures_.find(id); it != failures_.end())
            return Lookup{{}, it->second};
        // No entry means no answer from this source, which differs from a Lookup carrying an
        // error.
        return std::nullopt;
    }
    void set(Id id, std::uint32_t hresult) {
        std::lock_guard lock(mutex_);
        failures_[id] = hresult;
    }
    void clear(Id id) {
        std::lock_guard lock(mutex_);
        failures_.erase(id);
    }

  private:
    std::mutex mutex_;
    std::map<Id, std::uint32_t> failures_;
};

// Lives until the process ends, as redirect asks.
Failures& failures() {
    // The initialiser runs once, on first use, so redirect is called a single time.
    static Failures* instance = [] {
        auto* made = new Failures;
        redirect(made);
        return made;
    }();
    return *instance;
}

}  // namespace

ScopedFailure::ScopedFailure(Id id, std::uint32_t hresult) : id_(id) {
    failures().set(id, hresult);
}

ScopedFailure::~ScopedFailure() {
    failures().clear(id_);
}

}  // namespace host::known_folders
