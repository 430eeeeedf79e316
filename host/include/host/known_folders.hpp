#pragma once
// The shell's known folders (SHGetKnownFolderPath). On Windows they come from
// the user's shell-folder settings, never from environment variables the user
// can change for one process; on Linux they are the folders of the emulated
// profile and machine (C:\users\<user>\Desktop, C:\windows, ...); the
// profile's folders the program writes to (Desktop, Documents, Downloads,
// AppData, the Start-menu Programs folder) are made on their first lookup, as
// every Windows profile has them; the others, and the machine's folders, are
// answered whether they exist or not (they are looked up to be protected),
// but for OneDrive, which the emulated profile has not set up.
#include <cstdint>
#include <optional>
#include <string>

namespace host::known_folders {

enum class Id {
    Profile,          // FOLDERID_Profile
    Desktop,          // FOLDERID_Desktop
    Documents,        // FOLDERID_Documents
    Downloads,        // FOLDERID_Downloads
    Programs,         // FOLDERID_Programs: the Start-menu Programs folder
    RoamingAppData,   // FOLDERID_RoamingAppData
    LocalAppData,     // FOLDERID_LocalAppData
    Windows,          // FOLDERID_Windows
    ProgramFiles,     // FOLDERID_ProgramFilesX64 (FOLDERID_ProgramFiles of a 64-bit program)
    ProgramFilesX86,  // FOLDERID_ProgramFilesX86
    ProgramData,      // FOLDERID_ProgramData
    UserProfiles,     // FOLDERID_UserProfiles: the folder that holds every profile
    Startup,          // FOLDERID_Startup: what the user's log-on starts
    CommonStartup,    // FOLDERID_CommonStartup: what every user's log-on starts
    // The rest of the profile's own folders: what the user keeps there is
    // theirs, so nothing may take one of them whole.
    Music,            // FOLDERID_Music
    Pictures,         // FOLDERID_Pictures
    Videos,           // FOLDERID_Videos
    SavedGames,       // FOLDERID_SavedGames
    Favorites,        // FOLDERID_Favorites
    Contacts,         // FOLDERID_Contacts
    Links,            // FOLDERID_Links
    Searches,         // FOLDERID_SavedSearches
    Objects3D,        // FOLDERID_Objects3D
    LocalAppDataLow,  // FOLDERID_LocalAppDataLow
    StartMenu,        // FOLDERID_StartMenu
    SendTo,           // FOLDERID_SendTo
    Templates,        // FOLDERID_Templates
    // The public profile, whose folders every user of the machine shares.
    Public,           // FOLDERID_Public
    PublicDesktop,    // FOLDERID_PublicDesktop
    PublicDocuments,  // FOLDERID_PublicDocuments
    PublicDownloads,  // FOLDERID_PublicDownloads
    PublicMusic,      // FOLDERID_PublicMusic
    PublicPictures,   // FOLDERID_PublicPictures
    PublicVideos,     // FOLDERID_PublicVideos
    CommonStartMenu,  // FOLDERID_CommonStartMenu
    CommonPrograms,   // FOLDERID_CommonPrograms
    // The rest of the catalogue's folders of the profile and of every user
    // (the shell's, and those other programs install into): looked up only
    // to be protected.
    UserProgramFiles,        // FOLDERID_UserProgramFiles: AppData\Local\Programs
    UserProgramFilesCommon,  // FOLDERID_UserProgramFilesCommon
    CameraRoll,              // FOLDERID_CameraRoll
    SavedPictures,           // FOLDERID_SavedPictures
    Screenshots,             // FOLDERID_Screenshots
    PhotoAlbums,             // FOLDERID_PhotoAlbums
    Playlists,               // FOLDERID_Playlists
    AppCaptures,             // FOLDERID_AppCaptures
    Recent,                  // FOLDERID_Recent
    Cookies,                 // FOLDERID_Cookies
    History,                 // FOLDERID_History
    InternetCache,           // FOLDERID_InternetCache
    NetHood,                 // FOLDERID_NetHood: Network Shortcuts
    PrintHood,               // FOLDERID_PrintHood: Printer Shortcuts
    Libraries,               // FOLDERID_Libraries
    AccountPictures,         // FOLDERID_AccountPictures
    AdminTools,              // FOLDERID_AdminTools
    QuickLaunch,             // FOLDERID_QuickLaunch
    UserPinned,              // FOLDERID_UserPinned
    ImplicitAppShortcuts,    // FOLDERID_ImplicitAppShortcuts
    ApplicationShortcuts,    // FOLDERID_ApplicationShortcuts
    CDBurning,               // FOLDERID_CDBurning
    GameTasks,               // FOLDERID_GameTasks
    Ringtones,               // FOLDERID_Ringtones
    RoamingTiles,            // FOLDERID_RoamingTiles
    RoamedTileImages,        // FOLDERID_RoamedTileImages
    SearchHistory,           // FOLDERID_SearchHistory
    SearchTemplates,         // FOLDERID_SearchTemplates
    OriginalImages,          // FOLDERID_OriginalImages
    SidebarParts,            // FOLDERID_SidebarParts
    AppDataDesktop,          // FOLDERID_AppDataDesktop
    AppDataDocuments,        // FOLDERID_AppDataDocuments
    AppDataFavorites,        // FOLDERID_AppDataFavorites
    AppDataProgramData,      // FOLDERID_AppDataProgramData
    // The user's OneDrive, only where it is set up (the lookup fails
    // otherwise).
    OneDrive,            // FOLDERID_SkyDrive (FOLDERID_OneDrive)
    OneDriveDocuments,   // FOLDERID_SkyDriveDocuments
    OneDrivePictures,    // FOLDERID_SkyDrivePictures
    OneDriveMusic,       // FOLDERID_SkyDriveMusic
    OneDriveCameraRoll,  // FOLDERID_SkyDriveCameraRoll
    PublicLibraries,     // FOLDERID_PublicLibraries
    PublicUserTiles,     // FOLDERID_PublicUserTiles: the public account pictures
    SampleMusic,         // FOLDERID_SampleMusic
    SamplePictures,      // FOLDERID_SamplePictures
    SampleVideos,        // FOLDERID_SampleVideos
    SamplePlaylists,     // FOLDERID_SamplePlaylists
    // Every user's folders in ProgramData, and the shared components'
    // folders beside the programs.
    CommonTemplates,        // FOLDERID_CommonTemplates
    CommonAdminTools,       // FOLDERID_CommonAdminTools
    CommonOEMLinks,         // FOLDERID_CommonOEMLinks
    PublicRingtones,        // FOLDERID_PublicRingtones
    PublicGameTasks,        // FOLDERID_PublicGameTasks
    DeviceMetadataStore,    // FOLDERID_DeviceMetadataStore
    RetailDemo,             // FOLDERID_RetailDemo
    ProgramFilesCommon,     // FOLDERID_ProgramFilesCommonX64 (of a 64-bit program)
    ProgramFilesCommonX86,  // FOLDERID_ProgramFilesCommonX86
};

// A lookup's outcome: the path, or the HRESULT the system answered (a success
// without a path is reported with an HRESULT of 0).
struct Lookup {
    std::string path;
    std::uint32_t hresult = 0;
    bool ok() const noexcept { return !path.empty(); }
};

// The redirected answer when there is one, else the system's.
Lookup path(Id id);

// The system's answer; each platform's backend gives it.
Lookup system_path(Id id);

// Whether the backend makes the folder on its lookup: the profile's folders
// the program writes to, which every Windows profile has from its first
// log-on (so that a fresh emulated prefix can hold a Desktop shortcut as a
// real machine does). The others are only looked up to be protected, and a
// lookup must not make a folder it protects.
bool made_with_profile(Id id) noexcept;

// Answers lookups in front of the system: an answer, or nothing to let the
// system answer.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::optional<Lookup> answer(Id id) = 0;
};

// Sends every lookup to `source` first (kept by the caller, alive until the
// process ends); null goes back to the system alone. The way a test library
// plays a broken shell-folder setting.
void redirect(Source* source) noexcept;

}  // namespace host::known_folders
