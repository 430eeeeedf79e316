#include "host/known_folders.hpp"

#include <filesystem>
#include <system_error>

#include "host/native.hpp"
#include "profile.hpp"

namespace host::known_folders {
namespace {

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
        case Id::Startup:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
        case Id::CommonStartup:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
        case Id::Music:
            return profile + "\\Music";
        case Id::Pictures:
            return profile + "\\Pictures";
        case Id::Videos:
            return profile + "\\Videos";
        case Id::SavedGames:
            return profile + "\\Saved Games";
        case Id::Favorites:
            return profile + "\\Favorites";
        case Id::Contacts:
            return profile + "\\Contacts";
        case Id::Links:
            return profile + "\\Links";
        case Id::Searches:
            return profile + "\\Searches";
        case Id::Objects3D:
            return profile + "\\3D Objects";
        case Id::LocalAppDataLow:
            return profile + "\\AppData\\LocalLow";
        case Id::StartMenu:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu";
        case Id::SendTo:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\SendTo";
        case Id::Templates:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Templates";
        case Id::Public:
            return "C:\\users\\Public";
        case Id::PublicDesktop:
            return "C:\\users\\Public\\Desktop";
        case Id::PublicDocuments:
            return "C:\\users\\Public\\Documents";
        case Id::PublicDownloads:
            return "C:\\users\\Public\\Downloads";
        case Id::PublicMusic:
            return "C:\\users\\Public\\Music";
        case Id::PublicPictures:
            return "C:\\users\\Public\\Pictures";
        case Id::PublicVideos:
            return "C:\\users\\Public\\Videos";
        case Id::CommonStartMenu:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
        case Id::CommonPrograms:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs";
    }
    return {};
}

}  // namespace

Lookup system_path(Id id) {
    std::string path = emulated_path(id);
    if (made_with_profile(id)) {
        // A folder that cannot be made is left to whoever uses the path.
        std::error_code ignored;
        std::filesystem::create_directories(to_native(path), ignored);
    }
    return Lookup{std::move(path), 0};
}

}  // namespace host::known_folders
