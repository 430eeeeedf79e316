/*
 * Turns the program's own folder ids into the real paths that Windows holds for them, which may
 * have been moved from their usual places. A lookup takes one path: system_path picks a flag for
 * the id, folder_id translates the id into the shell's GUID, the shell answers in UTF-16, and the
 * answer is narrowed to UTF-8 before it is handed back. A failure is reported as a code inside the
 * result. Nothing is cached here, so each lookup asks the shell again and sees a folder that was
 * moved in the meantime.
 */
#include "host/known_folders.hpp"

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <shlobj.h>

#include "host/wide.hpp"

namespace host::known_folders {
namespace {

// Gives a reference, not a copy: the FOLDERID constants are global objects, so it stays valid
// after the return, and the caller can pass it straight to the shell, which takes the GUID by
// reference.
const KNOWNFOLDERID& folder_id(Id id) {
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out an id that was left out.
    switch (id) {
        case Id::Profile:
            return FOLDERID_Profile;
        case Id::Desktop:
            return FOLDERID_Desktop;
        case Id::Documents:
            return FOLDERID_Documents;
        case Id::Downloads:
            return FOLDERID_Downloads;
        // The user's Start menu folder of program shortcuts, not the place where programs are
        // installed; CommonPrograms below is its counterpart for all users.
        case Id::Programs:
            return FOLDERID_Programs;
        case Id::RoamingAppData:
            return FOLDERID_RoamingAppData;
        case Id::LocalAppData:
            return FOLDERID_LocalAppData;
        case Id::Windows:
            return FOLDERID_Windows;
        // The X64 constant names the 64-bit folder outright. Plain FOLDERID_ProgramFiles follows
        // the bitness of the calling process, so a 32-bit build would get the x86 folder from it.
        // ProgramFilesCommon below is pinned the same way.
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
        case Id::Music:
            return FOLDERID_Music;
        case Id::Pictures:
            return FOLDERID_Pictures;
        case Id::Videos:
            return FOLDERID_Videos;
        case Id::SavedGames:
            return FOLDERID_SavedGames;
        case Id::Favorites:
            return FOLDERID_Favorites;
        case Id::Contacts:
            return FOLDERID_Contacts;
        case Id::Links:
            return FOLDERID_Links;
        // The shell's name for the user's Searches folder is SavedSearches; SearchHistory and
        // SearchTemplates below are separate folders.
        case Id::Searches:
            return FOLDERID_SavedSearches;
        case Id::Objects3D:
            return FOLDERID_Objects3D;
        case Id::LocalAppDataLow:
            return FOLDERID_LocalAppDataLow;
        case Id::StartMenu:
            return FOLDERID_StartMenu;
        case Id::SendTo:
            return FOLDERID_SendTo;
        case Id::Templates:
            return FOLDERID_Templates;
        case Id::Public:
            return FOLDERID_Public;
        case Id::PublicDesktop:
            return FOLDERID_PublicDesktop;
        case Id::PublicDocuments:
            return FOLDERID_PublicDocuments;
        case Id::PublicDownloads:
            return FOLDERID_PublicDownloads;
        case Id::PublicMusic:
            return FOLDERID_PublicMusic;
        case Id::PublicPictures:
            return FOLDERID_PublicPictures;
        case Id::PublicVideos:
            return FOLDERID_PublicVideos;
        case Id::CommonStartMenu:
            return FOLDERID_CommonStartMenu;
        case Id::CommonPrograms:
            return FOLDERID_CommonPrograms;
        case Id::UserProgramFiles:
            return FOLDERID_UserProgramFiles;
        case Id::UserProgramFilesCommon:
            return FOLDERID_UserProgramFilesCommon;
        case Id::CameraRoll:
            return FOLDERID_CameraRoll;
        case Id::SavedPictures:
            return FOLDERID_SavedPictures;
        case Id::Screenshots:
            return FOLDERID_Screenshots;
        case Id::PhotoAlbums:
            return FOLDERID_PhotoAlbums;
        case Id::Playlists:
            return FOLDERID_Playlists;
        case Id::AppCaptures:
            return FOLDERID_AppCaptures;
        case Id::Recent:
            return FOLDERID_Recent;
        case Id::Cookies:
            return FOLDERID_Cookies;
        case Id::History:
            return FOLDERID_History;
        case Id::InternetCache:
            return FOLDERID_InternetCache;
        case Id::NetHood:
            return FOLDERID_NetHood;
        case Id::PrintHood:
            return FOLDERID_PrintHood;
        case Id::Libraries:
            return FOLDERID_Libraries;
        case Id::AccountPictures:
            return FOLDERID_AccountPictures;
        case Id::AdminTools:
            return FOLDERID_AdminTools;
        case Id::QuickLaunch:
            return FOLDERID_QuickLaunch;
        case Id::UserPinned:
            return FOLDERID_UserPinned;
        case Id::ImplicitAppShortcuts:
            return FOLDERID_ImplicitAppShortcuts;
        case Id::ApplicationShortcuts:
            return FOLDERID_ApplicationShortcuts;
        case Id::CDBurning:
            return FOLDERID_CDBurning;
        case Id::GameTasks:
            return FOLDERID_GameTasks;
        case Id::Ringtones:
            return FOLDERID_Ringtones;
        case Id::RoamingTiles:
            return FOLDERID_RoamingTiles;
        case Id::RoamedTileImages:
            return FOLDERID_RoamedTileImages;
        case Id::SearchHistory:
            return FOLDERID_SearchHistory;
        case Id::SearchTemplates:
            return FOLDERID_SearchTemplates;
        case Id::OriginalImages:
            return FOLDERID_OriginalImages;
        case Id::SidebarParts:
            return FOLDERID_SidebarParts;
        case Id::AppDataDesktop:
            return FOLDERID_AppDataDesktop;
        case Id::AppDataDocuments:
            return FOLDERID_AppDataDocuments;
        case Id::AppDataFavorites:
            return FOLDERID_AppDataFavorites;
        case Id::AppDataProgramData:
            return FOLDERID_AppDataProgramData;
        // The SDK's constants for the OneDrive folders carry the service's earlier name, SkyDrive.
        case Id::OneDrive:
            return FOLDERID_SkyDrive;
        case Id::OneDriveDocuments:
            return FOLDERID_SkyDriveDocuments;
        case Id::OneDrivePictures:
            return FOLDERID_SkyDrivePictures;
        case Id::OneDriveMusic:
            return FOLDERID_SkyDriveMusic;
        case Id::OneDriveCameraRoll:
            return FOLDERID_SkyDriveCameraRoll;
        case Id::PublicLibraries:
            return FOLDERID_PublicLibraries;
        case Id::PublicUserTiles:
            return FOLDERID_PublicUserTiles;
        case Id::SampleMusic:
            return FOLDERID_SampleMusic;
        case Id::SamplePictures:
            return FOLDERID_SamplePictures;
        case Id::SampleVideos:
            return FOLDERID_SampleVideos;
        case Id::SamplePlaylists:
            return FOLDERID_SamplePlaylists;
        case Id::CommonTemplates:
            return FOLDERID_CommonTemplates;
        case Id::CommonAdminTools:
            return FOLDERID_CommonAdminTools;
        case Id::CommonOEMLinks:
            return FOLDERID_CommonOEMLinks;
        case Id::PublicRingtones:
            return FOLDERID_PublicRingtones;
        case Id::PublicGameTasks:
            return FOLDERID_PublicGameTasks;
        case Id::DeviceMetadataStore:
            return FOLDERID_DeviceMetadataStore;
        case Id::RetailDemo:
            return FOLDERID_RetailDemo;
        case Id::ProgramFilesCommon:
            return FOLDERID_ProgramFilesCommonX64;
        case Id::ProgramFilesCommonX86:
            return FOLDERID_ProgramFilesCommonX86;
    }
    // An id that matches no case above ends here and reads as the profile folder, with no error to
    // tell the caller, so a new id needs a case of its own.
    return FOLDERID_Profile;
}

}  // namespace

// The result carries either the path or the shell's error code, never both: one branch below fills
// one field and leaves the other at its default. Callers must therefore look at which one was set
// before they use the path.
Lookup system_path(Id id) {
    // The shell allocates this string and the caller has to free it with CoTaskMemFree, whether
    // the call succeeded or not. Freeing null does nothing, so the one free below serves both
    // outcomes.
    wchar_t* found = nullptr;
    // The folders the program writes to are made when missing, as the shell
    // makes them for a new profile. Any other path is answered whether it
    // exists or not: an ordinary user cannot make a machine folder, a lookup
    // to protect a folder should not make one, and a missing one is still a
    // folder to protect.
    const DWORD flags = made_with_profile(id) ? KF_FLAG_CREATE : KF_FLAG_DONT_VERIFY;
    // The null token means the current user: a per-user id such as Desktop resolves for the
    // account the code runs under, so a process started as another account gets that account's
    // folders.
    const HRESULT hr = ::SHGetKnownFolderPath(folder_id(id), flags, nullptr, &found);
    Lookup lookup;
    // An HRESULT is signed and negative on failure; the cast in the other branch keeps its bits. A
    // missing file, -2147024894, is stored as 2147942402, which is the familiar 0x80070002.
    if (SUCCEEDED(hr) && found)
        lookup.path = win32::narrow(found);
    else
        lookup.hresult = static_cast<std::uint32_t>(hr);
    ::CoTaskMemFree(found);
    // The shell's buffer is already gone here. That is fine because narrow built a std::string of
    // its own first; a free placed before the conversion would leave it reading released memory.
    return lookup;
}

}  // namespace host::known_folders
