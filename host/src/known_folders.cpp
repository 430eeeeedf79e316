/*
 * Finds a known folder's path, asking the installed source first and falling back to system_path
 * when there is none or it gives no answer.
 */
#include "host/known_folders.hpp"

#include <atomic>

namespace host::known_folders {
namespace {

std::atomic<Source*> g_source{nullptr};

}  // namespace

Lookup path(Id id) {
    if (Source* source = g_source.load(std::memory_order_acquire)) {
        if (auto answer = source->answer(id))
            return std::move(*answer);
    }
    return system_path(id);
}

bool made_with_profile(Id id) noexcept {
    switch (id) {
        case Id::Profile:
        case Id::Desktop:
        case Id::Documents:
        case Id::Downloads:
        case Id::Programs:
        case Id::RoamingAppData:
        case Id::LocalAppData:
            return true;
        default:
            return false;
    }
}

void redirect(Source* source) noexcept {
    // Pairs with the acquire load in path(), so a thread that sees the pointer also sees the
    // object set up before it. Null brings the system lookup back.
    g_source.store(source, std::memory_order_release);
}

}  // namespace host::known_folders
