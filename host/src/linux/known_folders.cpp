#include "host/known_folders.hpp"

#include <map>
#include <mutex>

#include "profile.hpp"

namespace host::known_folders {
namespace {

std::mutex g_mutex;
std::map<Id, std::uint32_t> g_failures;

std::string emulated_path(Id id) {
    const std::string profile = linux_host::profile();
    switch (id) {
        case Id::Profile:
            return profile;
        case Id::Desktop:
            return profile + "\\Desktop";
        case Id::Documents:
            return profile + "\\Documents";
        case Id::Downloads:
            return profile + "\\Downloads";
        case Id::Programs:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs";
        case Id::RoamingAppData:
            return profile + "\\AppData\\Roaming";
        case Id::LocalAppData:
            return profile + "\\AppData\\Local";
        case Id::Windows:
            return "C:\\windows";
        case Id::ProgramFiles:
            return "C:\\Program Files";
        case Id::ProgramFilesX86:
            return "C:\\Program Files (x86)";
        case Id::ProgramData:
            return "C:\\ProgramData";
        case Id::UserProfiles:
            return "C:\\users";
    }
    return {};
}

}  // namespace

Lookup path(Id id) {
    {
        std::lock_guard lock(g_mutex);
        if (auto failure = g_failures.find(id); failure != g_failures.end())
            return Lookup{{}, failure->second};
    }
    return Lookup{emulated_path(id), 0};
}

ScopedFailure::ScopedFailure(Id id, std::uint32_t hresult) : id_(id) {
    std::lock_guard lock(g_mutex);
    g_failures[id] = hresult;
}

ScopedFailure::~ScopedFailure() {
    std::lock_guard lock(g_mutex);
    g_failures.erase(id_);
}

}  // namespace host::known_folders
