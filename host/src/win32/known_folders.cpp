#include "host/known_folders.hpp"

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <shlobj.h>

#include "host/wide.hpp"

namespace host::known_folders {
namespace {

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
        case Id::Startup:
            return FOLDERID_Startup;
        case Id::CommonStartup:
            return FOLDERID_CommonStartup;
    }
    return FOLDERID_Profile;
}

// The machine's folders, as opposed to the profile's own.
bool is_machine_folder(Id id) {
    switch (id) {
        case Id::Windows:
        case Id::ProgramFiles:
        case Id::ProgramFilesX86:
        case Id::ProgramData:
        case Id::UserProfiles:
        case Id::CommonStartup:
            return true;
        default:
            return false;
    }
}

}  // namespace

Lookup system_path(Id id) {
    wchar_t* found = nullptr;
    // The profile's folders are made when missing, as the shell makes them for
    // a new profile. A machine folder's path is answered whether it exists or
    // not: an ordinary user cannot make it, and a missing one is still the
    // system's folder to protect.
    const DWORD flags = is_machine_folder(id) ? KF_FLAG_DONT_VERIFY : KF_FLAG_CREATE;
    const HRESULT hr = ::SHGetKnownFolderPath(folder_id(id), flags, nullptr, &found);
    Lookup lookup;
    if (SUCCEEDED(hr) && found)
        lookup.path = win32::narrow(found);
    else
        lookup.hresult = static_cast<std::uint32_t>(hr);
    ::CoTaskMemFree(found);
    return lookup;
}

}  // namespace host::known_folders
