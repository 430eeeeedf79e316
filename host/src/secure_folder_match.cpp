// The name side of the protected folders: how a path, as Windows resolves it,
// meets them, and the one list of them. Shared by the elevated folder
// creation, the removal guard and the install-folder check, so all three
// refuse the same folders under the same spellings.
#include <exception>
#include <optional>
#include <string_view>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "secure_folder_walk.hpp"

namespace host::secure_folder {

namespace {

// A folder of the user's own that comes with every profile: its known
// folder, and where it lies below the profile as Windows makes it (how the
// spelling from USERPROFILE, PUBLIC or APPDATA finds it).
struct ProfileFolder {
    known_folders::Id id;
    const char* label;
    const char* below;  // below the profile (or the public profile)
};

constexpr std::string_view kRoaming = "AppData\\Roaming\\";

constexpr ProfileFolder kUserFolders[] = {
    {known_folders::Id::Desktop, "the Desktop folder", "Desktop"},
    {known_folders::Id::Documents, "the Documents folder", "Documents"},
    {known_folders::Id::Downloads, "the Downloads folder", "Downloads"},
    {known_folders::Id::Music, "the Music folder", "Music"},
    {known_folders::Id::Pictures, "the Pictures folder", "Pictures"},
    {known_folders::Id::Videos, "the Videos folder", "Videos"},
    {known_folders::Id::SavedGames, "the Saved Games folder", "Saved Games"},
    {known_folders::Id::Favorites, "the Favorites folder", "Favorites"},
    {known_folders::Id::Contacts, "the Contacts folder", "Contacts"},
    {known_folders::Id::Links, "the Links folder", "Links"},
    {known_folders::Id::Searches, "the Searches folder", "Searches"},
    {known_folders::Id::Objects3D, "the 3D Objects folder", "3D Objects"},
    {known_folders::Id::RoamingAppData, "APPDATA", "AppData\\Roaming"},
    {known_folders::Id::LocalAppData, "LOCALAPPDATA", "AppData\\Local"},
    {known_folders::Id::LocalAppDataLow, "the LocalLow folder", "AppData\\LocalLow"},
    {known_folders::Id::StartMenu, "the Start menu", "AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {known_folders::Id::Programs, "the Start-menu Programs folder",
     "AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {known_folders::Id::SendTo, "the SendTo folder", "AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {known_folders::Id::Templates, "the Templates folder", "AppData\\Roaming\\Microsoft\\Windows\\Templates"},
};

constexpr ProfileFolder kPublicFolders[] = {
    {known_folders::Id::PublicDesktop, "the public Desktop folder", "Desktop"},
    {known_folders::Id::PublicDocuments, "the public Documents folder", "Documents"},
    {known_folders::Id::PublicDownloads, "the public Downloads folder", "Downloads"},
    {known_folders::Id::PublicMusic, "the public Music folder", "Music"},
    {known_folders::Id::PublicPictures, "the public Pictures folder", "Pictures"},
    {known_folders::Id::PublicVideos, "the public Videos folder", "Videos"},
};

}  // namespace

std::vector<Protected> detail::windows_protected_folders() {
    namespace kf = known_folders;
    std::vector<Protected> out;
    const auto add = [&](std::string path, std::string label, Reach reach, bool windows = false,
                         bool users = false) {
        while (path.size() > 1 && winpath::is_separator(path.back()) && path[path.size() - 2] != ':')
            path.pop_back();
        if (!path.empty() && winpath::is_absolute(path))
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

    // The user's own folders and the public profile's: what is kept there
    // belongs to the user (or to every user), so the folder itself and every
    // folder above it are protected; a folder inside one is the user's to
    // make. Each under the known folder's spelling and the one made from the
    // environment, and, when a folder was moved, also where every profile
    // has it.
    for (const auto& f : kUserFolders) add(kf::path(f.id).path, f.label, Reach::Itself, false, true);
    for (const std::string& profile : {kf::path(kf::Id::Profile).path, env("USERPROFILE")}) {
        if (profile.empty())
            continue;
        add(profile, "the user profile", Reach::Itself);
        for (const auto& f : kUserFolders)
            add(winpath::join(profile, f.below), f.label, Reach::Itself, false, true);
    }
    for (const char* var : {"APPDATA", "LOCALAPPDATA"}) {
        const std::string value = env(var);
        if (value.empty())
            continue;
        add(value, var, Reach::Itself, false, true);
        if (std::string_view(var) != "APPDATA")
            continue;
        for (const auto& f : kUserFolders) {
            if (std::string_view(f.below).starts_with(kRoaming))
                add(winpath::join(value, std::string_view(f.below).substr(kRoaming.size())), f.label,
                    Reach::Itself, false, true);
        }
    }
    for (const auto& f : kPublicFolders) add(kf::path(f.id).path, f.label, Reach::Itself, false, true);
    for (const std::string& profile : {kf::path(kf::Id::Public).path, env("PUBLIC")}) {
        if (profile.empty())
            continue;
        add(profile, "the public profile", Reach::Itself);
        for (const auto& f : kPublicFolders)
            add(winpath::join(profile, f.below), f.label, Reach::Itself, false, true);
    }
    // Every user's Start menu: a folder above the common Startup folder.
    add(kf::path(kf::Id::CommonStartMenu).path, "the common Start menu", Reach::Itself);
    add(kf::path(kf::Id::CommonPrograms).path, "the common Start-menu Programs folder", Reach::Itself);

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
