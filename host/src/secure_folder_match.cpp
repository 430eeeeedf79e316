// The name side of the protected folders: how a path, as Windows resolves it,
// meets them. Shared by the elevated folder creation and the removal guard,
// so both refuse the same folders under the same spellings.
#include <optional>

#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace host::secure_folder {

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

}  // namespace host::secure_folder
