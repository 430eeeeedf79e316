// The name side of the protected folders: how a path, as Windows resolves it,
// meets them, and the one list of them. Shared by the elevated folder
// creation, the removal guard and the install-folder check, so all three
// refuse the same folders under the same spellings.
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "secure_folder_walk.hpp"

namespace host::secure_folder {

namespace {

using known_folders::Id;

// Where a known folder lies as Windows makes it: below which folder, so that
// every spelling of that folder (its known folder's, the environment's) finds
// it too.
enum class Base {
    Profile,          // the user profile
    Public,           // the public profile
    OneDrive,         // the user's OneDrive, where it is set up
    ProgramData,      // every user's data
    ProgramFiles,     // the 64-bit programs
    ProgramFilesX86,  // the 32-bit programs
};

// A known folder of the catalogue that holds the user's, every user's, other
// programs' or the system's own files.
struct KnownFolder {
    Id id;
    const char* label;
    Base base;
    const char* below;  // below the base folder
};

// The profile's own folders, whose contents belong to the user.
constexpr bool is_users(Base base) {
    return base == Base::Profile || base == Base::Public || base == Base::OneDrive;
}

constexpr KnownFolder kKnownFolders[] = {
    {Id::Desktop, "the Desktop folder", Base::Profile, "Desktop"},
    {Id::Documents, "the Documents folder", Base::Profile, "Documents"},
    {Id::Downloads, "the Downloads folder", Base::Profile, "Downloads"},
    {Id::Music, "the Music folder", Base::Profile, "Music"},
    {Id::Pictures, "the Pictures folder", Base::Profile, "Pictures"},
    {Id::Videos, "the Videos folder", Base::Profile, "Videos"},
    {Id::SavedGames, "the Saved Games folder", Base::Profile, "Saved Games"},
    {Id::Favorites, "the Favorites folder", Base::Profile, "Favorites"},
    {Id::Contacts, "the Contacts folder", Base::Profile, "Contacts"},
    {Id::Links, "the Links folder", Base::Profile, "Links"},
    {Id::Searches, "the Searches folder", Base::Profile, "Searches"},
    {Id::Objects3D, "the 3D Objects folder", Base::Profile, "3D Objects"},
    {Id::RoamingAppData, "APPDATA", Base::Profile, "AppData\\Roaming"},
    {Id::LocalAppData, "LOCALAPPDATA", Base::Profile, "AppData\\Local"},
    {Id::LocalAppDataLow, "the LocalLow folder", Base::Profile, "AppData\\LocalLow"},
    {Id::StartMenu, "the Start menu", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {Id::Programs, "the Start-menu Programs folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {Id::SendTo, "the SendTo folder", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {Id::Templates, "the Templates folder", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    // Where per-user programs install, each in a folder of its own inside:
    // the folder itself belongs to all of them.
    {Id::UserProgramFiles, "the user's Programs folder", Base::Profile, "AppData\\Local\\Programs"},
    {Id::UserProgramFilesCommon, "the user's Common Files folder", Base::Profile,
     "AppData\\Local\\Programs\\Common"},
    {Id::CameraRoll, "the Camera Roll folder", Base::Profile, "Pictures\\Camera Roll"},
    {Id::SavedPictures, "the Saved Pictures folder", Base::Profile, "Pictures\\Saved Pictures"},
    {Id::Screenshots, "the Screenshots folder", Base::Profile, "Pictures\\Screenshots"},
    {Id::PhotoAlbums, "the Slide Shows folder", Base::Profile, "Pictures\\Slide Shows"},
    {Id::Playlists, "the Playlists folder", Base::Profile, "Music\\Playlists"},
    {Id::AppCaptures, "the Captures folder", Base::Profile, "Videos\\Captures"},
    {Id::Recent, "the Recent Items folder", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    // Where Windows 8.1 and later keep the cookies, and where earlier ones did.
    {Id::Cookies, "the Cookies folder", Base::Profile, "AppData\\Local\\Microsoft\\Windows\\INetCookies"},
    {Id::Cookies, "the Cookies folder", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
    {Id::NetHood, "the Network Shortcuts folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts"},
    {Id::PrintHood, "the Printer Shortcuts folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts"},
    {Id::Libraries, "the Libraries folder", Base::Profile, "AppData\\Roaming\\Microsoft\\Windows\\Libraries"},
    {Id::AccountPictures, "the Account Pictures folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Windows\\AccountPictures"},
    {Id::AdminTools, "the Administrative Tools folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {Id::QuickLaunch, "the Quick Launch folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch"},
    {Id::UserPinned, "the User Pinned folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned"},
    {Id::ImplicitAppShortcuts, "the Implicit App Shortcuts folder", Base::Profile,
     "AppData\\Roaming\\Microsoft\\Internet Explorer\\Quick Launch\\User Pinned\\ImplicitAppShortcuts"},
    {Id::History, "the History folder", Base::Profile, "AppData\\Local\\Microsoft\\Windows\\History"},
    {Id::InternetCache, "the Temporary Internet Files folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\INetCache"},
    {Id::ApplicationShortcuts, "the Application Shortcuts folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\Application Shortcuts"},
    {Id::CDBurning, "the CD Burning folder", Base::Profile, "AppData\\Local\\Microsoft\\Windows\\Burn\\Burn"},
    {Id::GameTasks, "the Game Explorer folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\GameExplorer"},
    {Id::Ringtones, "the Ringtones folder", Base::Profile, "AppData\\Local\\Microsoft\\Windows\\Ringtones"},
    {Id::RoamingTiles, "the Roaming Tiles folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\RoamingTiles"},
    {Id::RoamedTileImages, "the Roamed Tile Images folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\RoamedTileImages"},
    {Id::SearchHistory, "the Search History folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\ConnectedSearch\\History"},
    {Id::SearchTemplates, "the Search Templates folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows\\ConnectedSearch\\Templates"},
    {Id::OriginalImages, "the Original Images folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows Photo Gallery\\Original Images"},
    {Id::SidebarParts, "the Gadgets folder", Base::Profile,
     "AppData\\Local\\Microsoft\\Windows Sidebar\\Gadgets"},
    {Id::AppDataDesktop, "the AppData Desktop folder", Base::Profile, "AppData\\Local\\Desktop"},
    {Id::AppDataDocuments, "the AppData Documents folder", Base::Profile, "AppData\\Local\\Documents"},
    {Id::AppDataFavorites, "the AppData Favorites folder", Base::Profile, "AppData\\Local\\Favorites"},
    {Id::AppDataProgramData, "the AppData ProgramData folder", Base::Profile, "AppData\\Local\\ProgramData"},

    {Id::OneDrive, "the OneDrive folder", Base::OneDrive, ""},
    {Id::OneDriveDocuments, "the OneDrive Documents folder", Base::OneDrive, "Documents"},
    {Id::OneDrivePictures, "the OneDrive Pictures folder", Base::OneDrive, "Pictures"},
    {Id::OneDriveMusic, "the OneDrive Music folder", Base::OneDrive, "Music"},
    {Id::OneDriveCameraRoll, "the OneDrive Camera Roll folder", Base::OneDrive, "Pictures\\Camera Roll"},

    {Id::PublicDesktop, "the public Desktop folder", Base::Public, "Desktop"},
    {Id::PublicDocuments, "the public Documents folder", Base::Public, "Documents"},
    {Id::PublicDownloads, "the public Downloads folder", Base::Public, "Downloads"},
    {Id::PublicMusic, "the public Music folder", Base::Public, "Music"},
    {Id::PublicPictures, "the public Pictures folder", Base::Public, "Pictures"},
    {Id::PublicVideos, "the public Videos folder", Base::Public, "Videos"},
    {Id::PublicUserTiles, "the public Account Pictures folder", Base::Public, "AccountPictures"},
    {Id::PublicLibraries, "the public Libraries folder", Base::Public, "Libraries"},
    {Id::SampleMusic, "the Sample Music folder", Base::Public, "Music\\Sample Music"},
    {Id::SamplePictures, "the Sample Pictures folder", Base::Public, "Pictures\\Sample Pictures"},
    {Id::SampleVideos, "the Sample Videos folder", Base::Public, "Videos\\Sample Videos"},
    {Id::SamplePlaylists, "the Sample Playlists folder", Base::Public, "Music\\Sample Playlists"},

    // Every user's Start menu: a folder above the common Startup folder.
    {Id::CommonStartMenu, "the common Start menu", Base::ProgramData, "Microsoft\\Windows\\Start Menu"},
    {Id::CommonPrograms, "the common Start-menu Programs folder", Base::ProgramData,
     "Microsoft\\Windows\\Start Menu\\Programs"},
    {Id::CommonAdminTools, "the common Administrative Tools folder", Base::ProgramData,
     "Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {Id::CommonTemplates, "the common Templates folder", Base::ProgramData, "Microsoft\\Windows\\Templates"},
    // Where the catalogue's description puts the public libraries.
    {Id::PublicLibraries, "the public Libraries folder", Base::ProgramData, "Microsoft\\Windows\\Libraries"},
    {Id::PublicRingtones, "the public Ringtones folder", Base::ProgramData, "Microsoft\\Windows\\Ringtones"},
    {Id::PublicGameTasks, "the public Game Explorer folder", Base::ProgramData,
     "Microsoft\\Windows\\GameExplorer"},
    {Id::DeviceMetadataStore, "the Device Metadata Store folder", Base::ProgramData,
     "Microsoft\\Windows\\DeviceMetadataStore"},
    {Id::RetailDemo, "the Retail Demo folder", Base::ProgramData, "Microsoft\\Windows\\RetailDemo"},
    {Id::CommonOEMLinks, "the OEM Links folder", Base::ProgramData, "OEM Links"},
    // The components programs share.
    {Id::ProgramFilesCommon, "Common Files", Base::ProgramFiles, "Common Files"},
    {Id::ProgramFilesCommonX86, "Common Files (x86)", Base::ProgramFilesX86, "Common Files"},
};

// A base folder's other spelling that holds only some of the folders: the
// AppData folders of the profile, which may lie elsewhere than below it.
struct Subtree {
    const char* below;  // where it lies below the profile, with the closing separator
    Id id;
    const char* var;
};

constexpr Subtree kProfileSubtrees[] = {
    {"AppData\\Roaming\\", Id::RoamingAppData, "APPDATA"},
    {"AppData\\Local\\", Id::LocalAppData, "LOCALAPPDATA"},
};

}  // namespace

std::vector<Protected> detail::windows_protected_folders() {
    namespace kf = known_folders;
    std::vector<Protected> out;
    // Most spellings name the same folder as the known folder does: each
    // entry once, so that those who resolve every entry do it once.
    std::set<std::tuple<std::string, std::string, Reach, bool, bool>> seen;
    const auto add = [&](std::string path, std::string label, Reach reach, bool windows = false,
                         bool users = false) {
        while (path.size() > 1 && winpath::is_separator(path.back()) && path[path.size() - 2] != ':')
            path.pop_back();
        if (path.empty() || !winpath::is_absolute(path) ||
            !seen.emplace(path, label, reach, windows, users).second)
            return;
        out.push_back({std::move(path), std::move(label), reach, windows, users});
    };
    const auto env = [](const char* name) { return env::get_text(name).value_or(std::string()); };
    add(kf::path(kf::Id::Windows).path, "the Windows folder", Reach::Inside, true);
    add(kf::path(kf::Id::ProgramFiles).path, "Program Files", Reach::Itself);
    add(kf::path(kf::Id::ProgramFilesX86).path, "Program Files (x86)", Reach::Itself);
    add(kf::path(kf::Id::ProgramData).path, "ProgramData", Reach::Itself);
    add(kf::path(kf::Id::UserProfiles).path, "the Users folder", Reach::Members);
    add(kf::path(kf::Id::Profile).path, "the user profile", Reach::Itself);
    // What lands there runs at the next log-on: of this user, of every user.
    add(kf::path(kf::Id::Startup).path, "the Startup folder", Reach::Inside);
    add(kf::path(kf::Id::CommonStartup).path, "the common Startup folder", Reach::Inside);

    // The environment's spellings of the system's folders, which a process
    // may be given other than the system's own: they only add refusals.
    add(env("SystemRoot"), "the Windows folder", Reach::Inside, true);
    add(env("WINDIR"), "the Windows folder", Reach::Inside, true);
    add(env("ProgramFiles"), "Program Files", Reach::Itself);
    add(env("ProgramW6432"), "Program Files", Reach::Itself);
    add(env("ProgramFiles(x86)"), "Program Files (x86)", Reach::Itself);
    add(env("ProgramData"), "ProgramData", Reach::Itself);

    // The user's own folders, the public profile's and every user's in
    // ProgramData: what is kept there belongs to the user (or to every user,
    // or to the programs that share it), so the folder itself and every
    // folder above it are protected; a folder inside one is the user's to
    // make. Each under the known folder's spelling and under every spelling
    // of the folder it lies in, so that a folder that was moved, or a
    // variable that names another folder, only adds refusals.
    const auto spellings = [&](Base base) -> std::vector<std::string> {
        switch (base) {
            case Base::Profile:
                return {kf::path(kf::Id::Profile).path, env("USERPROFILE")};
            case Base::Public:
                return {kf::path(kf::Id::Public).path, env("PUBLIC")};
            case Base::OneDrive:
                return {kf::path(kf::Id::OneDrive).path, env("OneDrive"), env("OneDriveConsumer"),
                        env("OneDriveCommercial")};
            case Base::ProgramData:
                return {kf::path(kf::Id::ProgramData).path, env("ProgramData")};
            case Base::ProgramFiles:
                return {kf::path(kf::Id::ProgramFiles).path, env("ProgramFiles"), env("ProgramW6432")};
            case Base::ProgramFilesX86:
                return {kf::path(kf::Id::ProgramFilesX86).path, env("ProgramFiles(x86)")};
        }
        return {};
    };
    std::map<Base, std::vector<std::string>> bases;
    for (const auto& f : kKnownFolders) {
        if (!bases.contains(f.base))
            bases.emplace(f.base, spellings(f.base));
    }
    for (const auto& f : kKnownFolders)
        add(kf::path(f.id).path, f.label, Reach::Itself, false, is_users(f.base));
    for (const std::string& profile : bases[Base::Profile]) add(profile, "the user profile", Reach::Itself);
    for (const std::string& profile : bases[Base::Public]) add(profile, "the public profile", Reach::Itself);
    for (const auto& f : kKnownFolders) {
        for (const std::string& base : bases[f.base]) {
            if (!base.empty())
                add(winpath::join(base, f.below), f.label, Reach::Itself, false, is_users(f.base));
        }
    }
    for (const auto& sub : kProfileSubtrees) {
        const std::string_view prefix(sub.below);
        for (const std::string& base : {kf::path(sub.id).path, env(sub.var)}) {
            if (base.empty())
                continue;
            add(base, sub.var, Reach::Itself, false, true);
            for (const auto& f : kKnownFolders) {
                if (f.base == Base::Profile && std::string_view(f.below).starts_with(prefix))
                    add(winpath::join(base, std::string_view(f.below).substr(prefix.size())), f.label,
                        Reach::Itself, false, true);
            }
        }
    }
    for (const char* var : {"CommonProgramFiles", "CommonProgramW6432"})
        add(env(var), "Common Files", Reach::Itself);
    add(env("CommonProgramFiles(x86)"), "Common Files (x86)", Reach::Itself);

    try {
        add(fs::temp_dir(), "the temporary folder", Reach::Itself, false, true);
    } catch (const std::exception&) {
        // No temporary folder: nothing to protect there.
    }
    return out;
}

Match match_by_name(std::string_view path, const std::vector<Protected>& folders,
                    std::optional<std::string_view> account_user) {
    using winpath::Spelling;
    const auto key = winpath::comparison_key(path, Spelling::Resolved);
    const std::optional<std::string> user =
        account_user ? std::optional<std::string>(text::to_lower(*account_user)) : std::nullopt;
    std::vector<winpath::ComparisonKey> keys;
    keys.reserve(folders.size());
    for (const auto& folder : folders)
        keys.push_back(winpath::comparison_key(folder.path, Spelling::Resolved));

    // The folder itself first, so that a profile named as the profile is
    // not only a member of the Users folder.
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (!keys[i].empty() && key == keys[i])
            return {folders[i].reach == Reach::Inside ? Clash::Inside : Clash::Is, folders[i]};
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        const auto& folder = folders[i];
        if (!winpath::is_inside(key, keys[i]))
            continue;
        if (folder.reach == Reach::Inside)
            return {Clash::Inside, folder};
        if (folder.reach == Reach::Members) {
            if (key.size() == keys[i].size() + 1)
                return {Clash::Is, folder};
            if (user && key[keys[i].size()] != *user)
                return {Clash::OtherProfile, folder};
        }
    }
    // Holding one is named only when the path is none of them; the nearest
    // one held is named.
    std::optional<std::size_t> nearest;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (winpath::is_inside(keys[i], key) && (!nearest || keys[i].size() < keys[*nearest].size()))
            nearest = i;
    }
    if (nearest)
        return {Clash::Holds, folders[*nearest]};
    return {};
}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0)
            close_native(handle_);
        handle_ = other.release();
    }
    return *this;
}

Folder::~Folder() {
    if (handle_ >= 0)
        close_native(handle_);
}

}  // namespace host::secure_folder
