#include "host/known_folders.hpp"

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <shlobj.h>

#include <map>
#include <mutex>

#include "wide.hpp"

namespace host::known_folders {
namespace {

std::mutex g_mutex;
std::map<Id, std::uint32_t> g_failures;

const KNOWNFOLDERID& folder_id(Id id) {
    switch (id) {
        case Id::Profile:
            return FOLDERID_Profile;
        case Id::Desktop:
            return FOLDERID_Desktop;
        case Id::Documents:
            return FOLDERID_Documents;
        case Id::Downloads:
            return FOLDERID_Downloads;
        case Id::Programs:
            return FOLDERID_Programs;
        case Id::RoamingAppData:
            return FOLDERID_RoamingAppData;
        case Id::LocalAppData:
            return FOLDERID_LocalAppData;
        case Id::Windows:
            return FOLDERID_Windows;
        case Id::ProgramFiles:
            return FOLDERID_ProgramFilesX64;
        case Id::ProgramFilesX86:
            return FOLDERID_ProgramFilesX86;
        case Id::ProgramData:
            return FOLDERID_ProgramData;
        case Id::UserProfiles:
            return FOLDERID_UserProfiles;
    }
    return FOLDERID_Profile;
}

}  // namespace

Lookup path(Id id) {
    {
        std::lock_guard lock(g_mutex);
        if (auto failure = g_failures.find(id); failure != g_failures.end())
            return Lookup{{}, failure->second};
    }
    wchar_t* found = nullptr;
    // KF_FLAG_DONT_VERIFY is left out: the profile's folders are made when
    // missing, as the shell makes them for a new profile.
    const HRESULT hr = ::SHGetKnownFolderPath(folder_id(id), KF_FLAG_CREATE, nullptr, &found);
    Lookup lookup;
    if (SUCCEEDED(hr) && found)
        lookup.path = win32::narrow(found);
    else
        lookup.hresult = static_cast<std::uint32_t>(hr);
    ::CoTaskMemFree(found);
    return lookup;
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
