// The name side of the protected folders: how a path, as Windows resolves it,
// meets them. Shared by the elevated folder creation and the removal guard,
// so both refuse the same folders under the same spellings.
#include <optional>

#include "host/known_folders.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "secure_folder_walk.hpp"

namespace host::secure_folder {

std::vector<Protected> detail::windows_protected_folders() {
    namespace kf = known_folders;
    std::vector<Protected> out;
    const auto add = [&](std::string path, std::string label, Reach reach, bool windows = false) {
        if (!path.empty())
            out.push_back({std::move(path), std::move(label), reach, windows});
    };
    add(kf::path(kf::Id::Windows).path, "the Windows folder", Reach::Inside, true);
    add(kf::path(kf::Id::ProgramFiles).path, "Program Files", Reach::Itself);
    add(kf::path(kf::Id::ProgramFilesX86).path, "Program Files (x86)", Reach::Itself);
    add(kf::path(kf::Id::ProgramData).path, "ProgramData", Reach::Itself);
    add(kf::path(kf::Id::UserProfiles).path, "the Users folder", Reach::Members);
    add(kf::path(kf::Id::Profile).path, "the user profile", Reach::Itself);
    // What lands there runs at the next log-on: of this user, of every user.
    add(kf::path(kf::Id::Startup).path, "the Startup folder", Reach::Inside);
    add(kf::path(kf::Id::CommonStartup).path, "the common Startup folder", Reach::Inside);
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
