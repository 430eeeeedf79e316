#include "host/native.hpp"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "resolved_names.hpp"

namespace host {
namespace {

namespace nfs = std::filesystem;
using winpath::ComponentKind;
using winpath::PrefixKind;

char upper_ascii(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

nfs::path home_dir() {
    if (auto home = env::get("HOME"); home && !home->empty())
        return *home;
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir) {
        return result->pw_dir;
    }
    return "/";
}

// Where the emulated system keeps a drive: C: is the prefix's own drive, Z:
// the Linux root, other letters sit beside them as Wine keeps them.
nfs::path drive_root(char letter) {
    letter = text::ascii_lower(letter);
    if (letter == 'c')
        return host_root() / "drive_c";
    if (letter == 'z')
        return "/";
    return host_root() / "dosdevices" / std::string{letter, ':'};
}

// `p` below or at `base` (both lexically normal, absolute, without a trailing
// "/"): the rest, or nothing. Compared name by name, so "drive_cx" is not
// below "drive_c".
std::optional<nfs::path> below(const nfs::path& p, const nfs::path& base) {
    auto pi = p.begin();
    for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
        if (pi == p.end() || *pi != *bi)
            return std::nullopt;
    }
    nfs::path rest;
    for (; pi != p.end(); ++pi) {
        if (!pi->empty())
            rest /= *pi;
    }
    return rest;
}

std::string backslashed(const nfs::path& relative) {
    std::string out;
    for (const auto& part : relative) {
        if (part.empty())
            continue;
        if (!out.empty())
            out += '\\';
        out += part.string();
    }
    return out;
}

nfs::path strip_trailing(nfs::path p) {
    std::string s = p.string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Windows finds names in any letter case. When the exact name is missing, the
// folder is searched for one that differs only in case, as Wine does.
std::optional<std::string> find_ignoring_case(const nfs::path& folder, std::string_view name) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return std::nullopt;
    const std::string wanted = text::to_lower(name);
    std::optional<std::string> best;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view candidate = entry->d_name;
        if (candidate == "." || candidate == "..")
            continue;
        // The smallest match, so that the choice does not depend on the
        // folder's order when several names differ only in case.
        if (text::to_lower(candidate) == wanted && (!best || candidate < *best))
            best = std::string(candidate);
    }
    return best;
}

}  // namespace

nfs::path host_root() {
    nfs::path root;
    if (auto value = env::get("TOVRANE_HOST_ROOT"); value && !value->empty()) {
        root = *value;
    } else {
        root = home_dir() / ".local" / "share" / "tovrane-host";
    }
    std::error_code ec;
    if (root.is_relative())
        root = nfs::absolute(root, ec);
    return root.lexically_normal();
}

nfs::path to_native(std::string_view windows_path) {
    if (windows_path.empty())
        return {};  // names nothing, as on Windows
    // Windows refuses both; here a NUL would end the native name early and a
    // "/" inside a verbatim name would split it into native folders, ".."
    // among them, behind the back of every check made on the components.
    if (windows_path.find('\0') != std::string_view::npos)
        throw OsError(EINVAL);
    if (const auto p = winpath::prefix(windows_path);
        p && p->is_verbatim() && windows_path.find('/') != std::string_view::npos) {
        throw OsError(EINVAL);
    }
    const auto parts = winpath::components(windows_path);
    const bool relative = !winpath::prefix(windows_path) &&
                          std::none_of(parts.begin(), parts.end(),
                                       [](const auto& c) { return c.kind == ComponentKind::RootDir; });
    if (relative) {
        // Names are resolved lexically, as Windows does before it asks the
        // file system; a leading ".." stays for the current folder.
        std::vector<std::string_view> names;
        std::size_t fixed = 0;
        for (const auto& c : parts) {
            if (c.kind == ComponentKind::Normal) {
                names.push_back(c.text);
            } else if (c.kind == ComponentKind::ParentDir) {
                if (names.size() > fixed) {
                    names.pop_back();
                } else {
                    names.push_back("..");
                    ++fixed;
                }
            }
        }
        nfs::path out;
        for (auto name : names) out /= std::string(name);
        return out.empty() ? nfs::path(".") : out;
    }

    const std::string whole = fs::full_path(windows_path);
    const auto prefix = winpath::prefix(whole);
    // A server, share or device named "." or ".." would lead from the
    // folder it maps to back up to the drives, around every check made on
    // the path's components; Windows knows no such names.
    const auto plain = [](std::string_view name) {
        if (name == "." || name == "..")
            throw OsError(EINVAL);
        return std::string(name);
    };
    nfs::path base;
    if (prefix) {
        const std::string_view text = prefix->text;
        switch (prefix->kind) {
            case PrefixKind::Disk:
                base = drive_root(text[0]);
                break;
            case PrefixKind::VerbatimDisk:
                base = drive_root(text[4]);
                break;
            case PrefixKind::UNC: {
                auto [server, share] = [&] {
                    const std::string_view body = text.substr(2);
                    const auto sep = body.find_first_of("\\/");
                    return std::pair{body.substr(0, sep), body.substr(sep + 1)};
                }();
                base = host_root() / "dosdevices" / "unc" / plain(server) / plain(share);
                break;
            }
            case PrefixKind::VerbatimUNC: {
                const std::string_view body = text.substr(8);
                const auto sep = body.find('\\');
                base = host_root() / "dosdevices" / "unc" / plain(body.substr(0, sep));
                if (sep != std::string_view::npos)
                    base /= plain(body.substr(sep + 1));
                break;
            }
            case PrefixKind::DeviceNS:
            case PrefixKind::Verbatim: {
                const std::string_view name = text.substr(4);
                if (name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
                    base = drive_root(name[0]);
                } else {
                    base = host_root() / "dosdevices" / plain(name);
                }
                break;
            }
        }
    }

    // ".." never climbs above the drive's root into the host folder, not
    // even in a verbatim path.
    nfs::path out = base;
    const std::vector<std::string_view> names = linux_host::resolved_names(whole);
    for (std::size_t i = 0; i < names.size(); ++i) {
        nfs::path exact = out / std::string(names[i]);
        struct stat st {};
        if (::lstat(exact.c_str(), &st) == 0) {
            out = std::move(exact);
            continue;
        }
        if (auto found = find_ignoring_case(out, names[i])) {
            out /= *found;
            continue;
        }
        // Nothing of that name: the rest is taken as written.
        for (; i < names.size(); ++i) out /= std::string(names[i]);
    }
    return out;
}

std::string from_native(const nfs::path& native) {
    if (native.is_relative())
        return backslashed(native);
    const nfs::path p = strip_trailing(native.lexically_normal());
    const nfs::path root = strip_trailing(host_root().lexically_normal());
    std::vector<nfs::path> roots{root};
    std::error_code ec;
    if (nfs::path canonical = nfs::weakly_canonical(root, ec); !ec && canonical != root)
        roots.push_back(canonical);

    for (const auto& r : roots) {
        if (auto rest = below(p, r / "drive_c"))
            return "C:\\" + backslashed(*rest);
        if (auto rest = below(p, r / "dosdevices")) {
            auto it = rest->begin();
            if (it == rest->end())
                break;
            const std::string first = it->string();
            nfs::path tail;
            for (++it; it != rest->end(); ++it) tail /= *it;
            if (first.size() == 2 && first[1] == ':' && std::isalpha(static_cast<unsigned char>(first[0]))) {
                return std::string{upper_ascii(first[0]), ':', '\\'} + backslashed(tail);
            }
            if (first == "unc" && std::distance(tail.begin(), tail.end()) >= 2)
                return "\\\\" + backslashed(tail);
            break;
        }
    }
    return "Z:\\" + backslashed(p.relative_path());
}

}  // namespace host
