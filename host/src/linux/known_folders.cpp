/*
 * Answers where a Windows known folder lies on the emulated machine, as a Windows path with
 * backslashes. A lookup turns the folder's id into text through one fixed table, where per-user
 * folders hang below the profile path and shared ones stand at fixed places on C:. An empty text
 * means the folder is not set up and becomes an error code without a path. For ids that
 * made_with_profile accepts, the folder is also created on the native disk before the path is
 * handed back, so a lookup can write to disk.
 */
#include "host/known_folders.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "host/native.hpp"
#include "profile.hpp"

namespace host::known_folders {
namespace {

// Only builds text and does not check the disk, so the path may name a folder that does not exist
// yet. The empty string is the one sign for "not set up": system_path turns it into kNotSetUp, so
// a case for a folder that exists must return a non-empty path.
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
            // The letter case written in this table can reach the disk: to_native takes over an
            // existing name that differs only in case, but when there is none the spelling given
            // here is the one used.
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
            // Spelled "StartUp" here but "Startup" in the per-user path above; code that compares
            // these paths as text has to ignore case.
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
            // The Public folders sit beside the user profiles, not inside the current one, so
            // their prefix has to stay in step with the UserProfiles path.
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
        case Id::UserProgramFiles:
            // Per-user programs live below Local, not Roaming, because roaming data is meant to
            // follow the user to other machines and installed programs are not.
            return profile + "\\AppData\\Local\\Programs";
        case Id::UserProgramFilesCommon:
            return profile + "\\AppData\\Local\\Programs\\Common";
        case Id::CameraRoll:
            return profile + "\\Pictures\\Camera Roll";
        case Id::SavedPictures:
            return profile + "\\Pictures\\Saved Pictures";
        case Id::Screenshots:
            return profile + "\\Pictures\\Screenshots";
        case Id::PhotoAlbums:
            return profile + "\\Pictures\\Slide Shows";
        case Id::Playlists:
            return profile + "\\Music\\Playlists";
        case Id::AppCaptures:
            return profile + "\\Videos\\Captures";
        case Id::Recent:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
        case Id::Cookies:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\INetCookies";
        case Id::History:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\History";
        case Id::InternetCache:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\INetCache";
        case Id::NetHood:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts";
        case Id::PrintHood:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts";
        case Id::Libraries:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\Libraries";
        case Id::AccountPictures:
            return profile + "\\AppData\\Roaming\\Microsoft\\Windows\\AccountPictures";
        case Id::AdminTools:
            return profile +
                   "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools";
        case Id::QuickLaunch:
            return profile + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch";
        case Id::UserPinned:
            // Lies inside the QuickLaunch folder, and ImplicitAppShortcuts lies inside this one.
            // Each path is written out in full, so a change to a parent must be repeated in its
            // children.
            return profile + "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned";
        case Id::ImplicitAppShortcuts:
            // The two adjacent literals are joined by the compiler into one path; the space that
            // ends the first one belongs to the folder name "User Pinned".
            return profile +
                   "\\AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User "
                   "Pinned\\ImplicitAppShortcuts";
        case Id::ApplicationShortcuts:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\Application Shortcuts";
        case Id::CDBurning:
            // The doubled name is intended: the folder is a "Burn" inside another "Burn".
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\Burn\\Burn";
        case Id::GameTasks:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\GameExplorer";
        case Id::Ringtones:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\Ringtones";
        case Id::RoamingTiles:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\RoamingTiles";
        case Id::RoamedTileImages:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\RoamedTileImages";
        case Id::SearchHistory:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\ConnectedSearch\\History";
        case Id::SearchTemplates:
            return profile + "\\AppData\\Local\\Microsoft\\Windows\\ConnectedSearch\\Templates";
        case Id::OriginalImages:
            return profile + "\\AppData\\Local\\Microsoft\\Windows Photo Gallery\\Original Images";
        case Id::SidebarParts:
            return profile + "\\AppData\\Local\\Microsoft\\Windows Sidebar\\Gadgets";
        case Id::AppDataDesktop:
            return profile + "\\AppData\\Local\\Desktop";
        case Id::AppDataDocuments:
            return profile + "\\AppData\\Local\\Documents";
        case Id::AppDataFavorites:
            return profile + "\\AppData\\Local\\Favorites";
        case Id::AppDataProgramData:
            return profile + "\\AppData\\Local\\ProgramData";
        case Id::OneDrive:
        case Id::OneDriveDocuments:
        case Id::OneDrivePictures:
        case Id::OneDriveMusic:
        case Id::OneDriveCameraRoll:
            // The emulated profile has no OneDrive set up.
            return {};
        case Id::PublicLibraries:
            return "C:\\users\\Public\\Libraries";
        case Id::PublicUserTiles:
            return "C:\\users\\Public\\AccountPictures";
        case Id::SampleMusic:
            return "C:\\users\\Public\\Music\\Sample Music";
        case Id::SamplePictures:
            return "C:\\users\\Public\\Pictures\\Sample Pictures";
        case Id::SampleVideos:
            return "C:\\users\\Public\\Videos\\Sample Videos";
        case Id::SamplePlaylists:
            return "C:\\users\\Public\\Music\\Sample Playlists";
        case Id::CommonTemplates:
            return "C:\\ProgramData\\Microsoft\\Windows\\Templates";
        case Id::CommonAdminTools:
            return "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools";
        case Id::CommonOEMLinks:
            return "C:\\ProgramData\\OEM Links";
        case Id::PublicRingtones:
            return "C:\\ProgramData\\Microsoft\\Windows\\Ringtones";
        case Id::PublicGameTasks:
            return "C:\\ProgramData\\Microsoft\\Windows\\GameExplorer";
        case Id::DeviceMetadataStore:
            return "C:\\ProgramData\\Microsoft\\Windows\\DeviceMetadataStore";
        case Id::RetailDemo:
            return "C:\\ProgramData\\Microsoft\\Windows\\RetailDemo";
        case Id::ProgramFilesCommon:
            return "C:\\Program Files\\Common Files";
        case Id::ProgramFilesCommonX86:
            return "C:\\Program Files (x86)\\Common Files";
    }
    // Reached only for a value that no case names, such as a number cast to Id; it is then
    // answered like a folder that is not set up. Without a default label, compilers that check
    // switches over enums can point out an enumerator that was added without a case.
    return {};
}

// What the system answers for a folder the profile has not set up.
constexpr std::uint32_t kNotSetUp = 0x80070002;  // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)

}  // namespace

// The result takes one of two forms: an empty path with kNotSetUp, or a non-empty path with code
// 0. A folder that could not be created still gives the second form, so code 0 does not prove that
// the folder exists.
Lookup system_path(Id id) {
    std::string path = emulated_path(id);
    if (path.empty())
        return Lookup{{}, kNotSetUp};
    // Comes after the empty check because to_native maps an empty path to an empty path, which
    // leaves nothing to create.
    if (made_with_profile(id)) {
        // A folder that cannot be made is left to whoever uses the path.
        std::error_code ignored;
        // Creates missing parents too, so Screenshots also brings Pictures into being; a folder
        // that is already there is no error. The error code covers only the creation: a path that
        // to_native refuses is still reported by its exception.
        std::filesystem::create_directories(to_native(path), ignored);
    }
    // The path is moved out only here, since to_native above still reads it.
    return Lookup{std::move(path), 0};
}

}  // namespace host::known_folders
