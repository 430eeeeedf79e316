// The identity side of the protected folders, shared by every backend: how
// an open folder, known by the chain of folder identities above it, meets the
// protected folders that exist. Only what makes an identity (and how a chain
// is read) is the platform's own.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "host/secure_folder.hpp"

namespace host::secure_folder::detail {

// The folders every Windows system protects, as this machine names them.
std::vector<Protected> windows_protected_folders();

template <class Identity>
struct Known {
    Protected folder;
    std::vector<Identity> chain;  // the folder first, then its parents
    // Reach::Members with an account named: the account's own profile in it,
    // when it exists.
    std::optional<Identity> own_member;
};

// The outcome of a walk that a protected folder stopped.
inline Outcome refused(Match m) {
    Outcome o;
    o.clash = m.clash;
    o.what = std::move(m.what);
    return o;
}

// Where in `chain` (the folder first) the folder `id` stands, if anywhere.
template <class Identity>
std::optional<std::size_t> index_in(const std::vector<Identity>& chain, const Identity& id,
                                    std::size_t from = 0) {
    for (std::size_t i = from; i < chain.size(); ++i) {
        if (chain[i] == id)
            return i;
    }
    return std::nullopt;
}

template <class Identity>
bool contains(const std::vector<Identity>& chain, std::size_t from, const Identity& id) {
    return index_in(chain, id, from).has_value();
}

// How the folder whose chain is `chain` meets the protected folders. With
// `existing` the folder is the deepest existing one of a path still to be
// created below it: what would be created there is checked (inside it, or a
// member of it).
template <class Identity>
Match clash_of(const std::vector<Identity>& chain, const std::vector<Known<Identity>>& known, bool existing,
               bool with_account) {
    // Something new below the folder stands one level deeper than the folder.
    const std::size_t depth_bias = existing ? 1 : 0;
    for (const auto& k : known) {
        const Identity& self = k.chain.front();
        if (existing) {
            // Something new below the folder: refused when the folder is or
            // lies inside a folder whose inside is protected, or is a Users
            // folder.
            if (k.folder.reach == Reach::Inside && contains(chain, 0, self))
                return {Clash::Inside, k.folder};
            if (k.folder.reach == Reach::Members && chain.front() == self)
                return {Clash::Is, k.folder};
        } else {
            if (chain.front() == self)
                return {k.folder.reach == Reach::Inside ? Clash::Inside : Clash::Is, k.folder};
            if (k.folder.reach == Reach::Inside && contains(chain, 1, self))
                return {Clash::Inside, k.folder};
            if (k.folder.reach == Reach::Members && chain.size() > 1 && chain[1] == self)
                return {Clash::Is, k.folder};
        }
        // Inside a profile: only the account's own.
        if (k.folder.reach == Reach::Members && with_account) {
            const auto at = index_in(chain, self);
            if (at && *at + depth_bias >= 2 && *at >= 1 && (!k.own_member || chain[*at - 1] != *k.own_member))
                return {Clash::OtherProfile, k.folder};
        }
    }
    // Holding one is named only when the folder is none of them.
    for (const auto& k : known) {
        if (!existing && contains(k.chain, 1, chain.front()))
            return {Clash::Holds, k.folder};
    }
    return {};
}

}  // namespace host::secure_folder::detail
