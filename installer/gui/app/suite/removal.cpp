/*
 * Removes a folder tree for the uninstall, but only after the path has passed a set of refusals:
 * malformed paths, drive or share roots, and protected folders, each looked at by spelling and
 * through links. In these checks an empty Failure means no objection, and a filled one carries the
 * reason as text. Once a path is admitted, walk_remove tries the whole tree at once and falls back
 * to a pause and an entry-by-entry pass. RemovalOps supplies the deleting and waiting calls, so a
 * caller can replace them.
 */
#include "installer/suite/removal.hpp"

#include <thread>
#include <utility>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace installer {
namespace {

using host::secure_folder::Clash;
using host::secure_folder::Protected;
using host::winpath::Spelling;

// The host's one list of protected folders, each also under its real path
// (links resolved) when that is another spelling.
std::vector<Protected> protected_folders() {
    std::vector<Protected> out;
    for (auto& folder : host::secure_folder::protected_folders()) {
        // The second spelling is added only when it differs, which keeps the list free of doubles.
        // The copy has to be made before the original is moved into the list.
        if (auto real = host::fs::real_path(folder.path);
            real && !host::winpath::same_path(*real, folder.path, Spelling::Resolved)) {
            Protected also = folder;
            also.path = std::move(*real);
            out.push_back(std::move(also));
        }
        out.push_back(std::move(folder));
    }
    return out;
}

// "it is ...", "it lies inside ..." or "it holds ..." when `path` meets a
// protected folder.
Failure match_protected(std::string_view path, const std::vector<Protected>& folders) {
    const auto match = host::secure_folder::match_by_name(path, folders);
    switch (match.clash) {
        case Clash::Is:
            // An Is match can come with a folder other than the path itself; the reason then
            // speaks of a profile in that folder.
            if (!host::winpath::same_path(path, match.what.path, Spelling::Resolved))
                return "it is a profile in " + match.what.label;
            return "it is " + match.what.label;
        case Clash::Inside:
            // An Inside match on the very same path is worded as "it is", since nothing lies
            // inside itself.
            if (host::winpath::same_path(path, match.what.path, Spelling::Resolved))
                return "it is " + match.what.label;
            return "it lies inside " + match.what.label;
        case Clash::Holds:
            return "it holds " + match.what.label;
        // These results are no ground for refusal here; links are covered by the caller, which
        // repeats the match on the real path.
        case Clash::None:
        case Clash::LinkOnPath:
        case Clash::OtherProfile:
            break;
    }
    return std::nullopt;
}

// Declared ahead because force_remove_dir calls it, while the definition follows in the second
// unnamed namespace.
Failure walk_remove(std::string_view path, const RemovalOps& ops);

}  // namespace

// The form of the path is judged first, so the lookups on disk see only absolute paths without dot
// parts.
Failure check_removal_allowed(std::string_view path) {
    using Fault = host::winpath::FolderPathFault;
    if (const auto fault = host::winpath::folder_path_fault(path)) {
        switch (*fault) {
            case Fault::NotAbsolute:
                return "not an absolute path";
            case Fault::DotComponent:
                return "the path holds . or ..";
            case Fault::Root:
                return "a drive or share root";
        }
    }
    // A folder that looks ordinary may be a link to a root, so the resolved path is measured too;
    // two components or fewer count as a root. A path that cannot be resolved skips this test.
    if (auto real = host::fs::real_path(path); real && host::winpath::components(*real).size() <= 2)
        return "a drive or share root";
    return protected_folder_clash(path);
}

Failure protected_folder_clash(std::string_view path) {
    const auto folders = protected_folders();
    if (auto reason = match_protected(path, folders))
        return reason;
    // The spelled path found no clash, so a match here comes from where the path leads, and the
    // suffix tells the reader of the log why the named folder does not show in it.
    if (auto real = host::fs::real_path(path)) {
        if (auto reason = match_protected(*real, folders))
            return reason.text() + " (through a link)";
    }
    return std::nullopt;
}

// Equal paths count as within. Spellings are compared first, which also works for paths that do
// not exist; the second comparison needs a real path for both and gives false when either is
// missing.
bool path_within(std::string_view inner, std::string_view outer) {
    const auto within = [](std::string_view a, std::string_view b) {
        const auto ka = host::winpath::comparison_key(a, Spelling::Resolved);
        const auto kb = host::winpath::comparison_key(b, Spelling::Resolved);
        return ka == kb || host::winpath::is_inside(ka, kb);
    };
    if (within(inner, outer))
        return true;
    const auto real_inner = host::fs::real_path(inner);
    const auto real_outer = host::fs::real_path(outer);
    return real_inner && real_outer && within(*real_inner, *real_outer);
}

bool guard_removal(std::string_view path) {
    if (auto reason = check_removal_allowed(path)) {
        host::log::warn("[Uninstall] Refusing to remove {}: {}", host::text::lossy_utf8(path), reason.text());
        return false;
    }
    return true;
}

RemovalOps default_removal_ops() {
    return RemovalOps{
        [](std::string_view p) { host::fs::remove_tree(p); },
        [](std::string_view p) { host::fs::remove_file(p); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

Failure force_remove_dir(std::string_view path) {
    return force_remove_dir(path, default_removal_ops());
}

Failure force_remove_dir(std::string_view path, const RemovalOps& ops) {
    // A refusal returns before any removal call is made, and guard_removal has already logged it.
    if (!guard_removal(path))
        return "refused: " + check_removal_allowed(path).text();
    return walk_remove(path, ops);
}

namespace {

// Calls itself for each subfolder, and each level that fails its first attempt waits anew: a stuck
// file in a\b costs 500 ms for a and another 500 ms for b. A folder that cannot be listed is the
// one error returned.
Failure walk_remove(std::string_view path, const RemovalOps& ops) {
    try {
        ops.remove_tree(path);
        return std::nullopt;
    } catch (const std::exception&) {
        // Retried below, after a pause for whatever held a file to let go.
    }
    ops.wait(std::chrono::milliseconds(500));

    // Never follow a link here: a link to a folder is removed as a link.
    switch (host::fs::type_of(path, false)) {
        case host::fs::FileType::Directory:
            break;
        // Handled before the listing, because listing a link would show, and then delete, the
        // contents of its target.
        case host::fs::FileType::Symlink:
            try {
                ops.remove_file(path);
            } catch (const std::exception&) {
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }

    std::vector<host::fs::DirEntry> entries;
    try {
        entries = host::fs::list_dir(path);
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
    for (const auto& entry : entries) {
        const std::string child = host::winpath::join(path, entry.name);
        // list_dir reports links as links; a Directory here is a real folder.
        if (entry.type == host::fs::FileType::Directory) {
            (void)walk_remove(child, ops);
            // A subfolder's result is dropped so that one stuck branch does not keep its siblings
            // from being removed.
            continue;
        }
        if (entry.type == host::fs::FileType::File) {
            try {
                // Windows refuses to delete a read-only file, so the flag is cleared first; if
                // that fails, the removal is still tried.
                host::fs::set_readonly(child, false);
            } catch (const std::exception&) {
            }
        }
        try {
            ops.remove_file(child);
        } catch (const std::exception&) {
        }
    }
    try {
        // The children have been dealt with by now, so this second attempt can take the folder
        // itself and whatever has been released since.
        ops.remove_tree(path);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

}  // namespace

}  // namespace installer
