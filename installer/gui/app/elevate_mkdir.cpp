/*
 * Creates the folder named on the command line and gives a named account full control of it,
 * refusing paths in or around protected system folders. Control runs from run_elevate_mkdir
 * through a check of the path's text, creation by the host layer, which reports clashes of its
 * own, and a run of icacls. The text check brings the path and the protected folders into one
 * normal form and compares them name by name. A refusal travels up as text, and fail turns it into
 * a line on stderr and exit code 1. The text check comes first, so a path it refuses is never
 * created.
 */
#include "installer/elevate_mkdir.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <variant>

#include "host/env.hpp"
#include "host/known_folders.hpp"
#include "host/os_error.hpp"
#include "host/process.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace installer {
namespace {

using host::secure_folder::Reach;
using host::winpath::ComponentKind;
using host::winpath::PrefixKind;

constexpr std::string_view kInsideWindows = "refusing a path inside the Windows folder";
constexpr std::string_view kInsideSystem = "refusing a path inside a system folder";
constexpr std::string_view kSystem = "refusing a system folder";
constexpr std::string_view kHolds = "refusing a folder that holds a system folder";
constexpr std::string_view kLink = "refusing a path through a link or reparse point";

std::string lower(std::string_view text) {
    return host::text::to_lower(host::text::lossy_utf8(text));
}

// The comparison text of the folder checks: lower-cased, "/" as "\".
std::string comparison_text(std::string_view path) {
    std::string text = lower(path);
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

bool is_drive(std::string_view name) {
    // The cast matters: std::isalpha is undefined for a negative char, which a non-ASCII byte can
    // be.
    return name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]));
}

// This machine under the names a UNC path may give it.
bool is_this_machine(std::string_view server) {
    const std::string name = lower(server);
    if (name == "localhost" || name == "." || name == "?" || name == "::1" || name == "[::1]" ||
        name == "0.0.0.0" || name.starts_with("127.") || name.starts_with("0:0:0:0:0:0:0:1") ||
        name.ends_with(".localhost") || name == lower(host::env::computer_name())) {
        return true;
    }
    // An empty variable is skipped, as it would otherwise equal an empty server name.
    for (const char* var : {"COMPUTERNAME", "USERDOMAIN"}) {
        if (auto own = host::env::get(var); own && !own->empty() && lower(*own) == name)
            return true;
    }
    return false;
}

// A path as Windows resolves it: the drive ("c:") or share ("\\server\share")
// and the names, lower-cased, with doubled separators, "." and the
// verbatim and device prefixes gone. Or the reason why no such form is
// trusted: names Windows rewrites (trailing dots and blanks dropped, short
// names expanded, streams after a colon), volume and device paths, and
// shares that lead back to this machine's own drives.
struct NormalForm {
    // "c:" or "\\server\share", without a trailing separator. C:\Apps\Foo gives the root "c:" and
    // the names "apps" and "foo".
    std::string root;
    std::vector<std::string> names;
};

// Holds either the normal form or the refusal text, so callers must test which one they got. Works
// on the text of the path alone: the prefix decides the root, then the names are checked and added
// in order.
std::variant<NormalForm, std::string> normal_form(std::string_view path) {
    const auto prefix = host::winpath::prefix(path);
    if (!prefix)
        return std::string("path must be absolute");
    NormalForm form;
    const std::string_view text = prefix->text;
    // Sets form.root itself; the caller only tests whether a value came back. A share ending in
    // "$", such as C$, is refused on any server.
    const auto share_root = [&](std::string_view server,
                                std::string_view share) -> std::optional<std::string> {
        if (is_this_machine(server) || share.ends_with('$'))
            return std::nullopt;
        form.root = "\\\\" + lower(server) + "\\" + lower(share);
        return form.root;
    };
    constexpr std::string_view kShareRefused =
        "refusing a network path to this machine or an administrative share";
    switch (prefix->kind) {
        case PrefixKind::Disk:
            form.root = lower(text.substr(0, 2));
            break;
        case PrefixKind::VerbatimDisk:
            form.root = lower(text.substr(4, 2));
            break;
        case PrefixKind::DeviceNS:
        case PrefixKind::Verbatim:
            // Four characters go for "\\?\" or "\\.\", and what is left must be a bare drive:
            // "\\.\C:" passes as "c:", while a volume name does not.
            if (!is_drive(text.substr(4)))
                return std::string("refusing a device or volume path");
            form.root = lower(text.substr(4));
            break;
        case PrefixKind::UNC:
        case PrefixKind::VerbatimUNC: {
            // Skips "\\" (2 characters) or "\\?\UNC\" (8), leaving "server\share". In the verbatim
            // form "/" is no separator, so the split looks for a backslash only.
            const std::string_view body = text.substr(prefix->kind == PrefixKind::UNC ? 2 : 8);
            const auto sep = body.find_first_of(prefix->kind == PrefixKind::UNC ? "\\/" : "\\");
            const std::string_view server = body.substr(0, sep);
            const std::string_view share = sep == std::string_view::npos ? "" : body.substr(sep + 1);
            if (!share_root(server, share))
                return std::string(kShareRefused);
            break;
        }
    }
    for (const auto& c : host::winpath::components(path)) {
        if (c.kind != ComponentKind::Normal)
            continue;
        const std::string_view name = c.text;
        if (name.ends_with('.') || name.ends_with(' '))
            return std::string("refusing a name that ends in a dot or a blank");
        if (name.find(':') != std::string_view::npos)
            return std::string("refusing a name with a colon");
        // Looks at each tilde, not just the first: "a~b~1" passes at "~b" and is refused at "~1".
        // A name like "backup~" is let through.
        for (auto tilde = name.find('~'); tilde != std::string_view::npos;
             tilde = name.find('~', tilde + 1)) {
            if (tilde + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[tilde + 1])))
                return std::string("refusing a short (8.3) name");
        }
        form.names.push_back(lower(name));
    }
    return form;
}

// How `folder` meets a protected one, both in normal form.
std::optional<std::string_view> clash(const NormalForm& folder, const NormalForm& system, Reach reach,
                                      bool windows) {
    if (folder.root != system.root)
        return std::nullopt;
    const auto& a = folder.names;
    const auto& b = system.names;
    const std::size_t common = std::min(a.size(), b.size());
    if (!std::equal(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(common), b.begin()))
        return std::nullopt;
    // The shared names are equal from here on, so the lengths alone tell the relation. A shorter
    // folder is a parent: c:\a holds c:\a\b.
    if (a.size() < b.size())
        return kHolds;
    if (a.size() == b.size())
        return reach == Reach::Inside ? (windows ? kInsideWindows : kInsideSystem) : kSystem;
    if (reach == Reach::Inside)
        return windows ? kInsideWindows : kInsideSystem;
    // Members covers the direct children and nothing deeper: with c:\a protected, c:\a\b is
    // refused and c:\a\b\c is not.
    if (reach == Reach::Members && a.size() == b.size() + 1)
        return kSystem;
    return std::nullopt;
}

// Gives an empty text for Clash::None, so callers test for a clash first.
std::string_view reason_for(const host::secure_folder::Outcome& outcome) {
    using host::secure_folder::Clash;
    switch (outcome.clash) {
        case Clash::LinkOnPath:
            return kLink;
        case Clash::Inside:
            return outcome.what.is_windows_folder ? kInsideWindows : kInsideSystem;
        case Clash::Is:
            return outcome.what.is_windows_folder ? kInsideWindows : kSystem;
        case Clash::Holds:
            return kHolds;
        case Clash::None:
            break;
    }
    return {};
}

// Returns the exit code, so that callers can report and leave in one `return fail(...)`.
int fail(std::string_view message) {
    // Written by length: icacls's own text may hold a NUL.
    const std::string line = "elevate-mkdir: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

// Returns the reason for a refusal, or nothing when the path may be used. The checks run from
// general path faults to the Windows folder by plain text, then to the normal form against the
// protected folders; the first match decides the text.
std::optional<std::string> validate_elevated_dir(std::string_view path) {
    using Fault = host::winpath::FolderPathFault;
    if (const auto fault = host::winpath::folder_path_fault(path)) {
        switch (*fault) {
            case Fault::NotAbsolute:
                return "path must be absolute";
            case Fault::DotComponent:
                return "path must not contain . or ..";
            case Fault::Root:
                return "refusing a drive root";
        }
    }

    const std::string text = comparison_text(path);
    std::vector<std::string> windows_folders;
    for (const char* var : {"SystemRoot", "WINDIR"}) {
        const auto value = host::env::get_text(var);
        if (!value)
            continue;
        std::string windows = host::text::to_lower(*value);
        while (!windows.empty() && windows.back() == '\\') windows.pop_back();
        // An empty value must be skipped: with the backslash added below it would match every path
        // that starts with one, such as a network share.
        if (windows.empty())
            continue;
        // The added backslash keeps the match on a whole name: "c:\windows" covers
        // "c:\windows\temp" but not "c:\windowsapps".
        if (text == windows || text.starts_with(windows + "\\"))
            return std::string(kInsideWindows);
        // Kept for a second comparison in normal form, which also catches spellings the plain text
        // misses, such as "\\?\C:\Windows" or doubled separators.
        windows_folders.push_back(*value);
    }

    // The same and more on the path as Windows would resolve it, against the
    // system's folders as the host layer knows them.
    auto form = normal_form(path);
    if (auto* refused = std::get_if<std::string>(&form))
        return *refused;
    const NormalForm& folder = std::get<NormalForm>(form);
    for (const auto& windows : windows_folders) {
        if (auto system = normal_form(windows); std::holds_alternative<NormalForm>(system)) {
            if (auto reason = clash(folder, std::get<NormalForm>(system), Reach::Inside, true))
                return std::string(*reason);
        }
    }
    for (const auto& p : host::secure_folder::protected_folders()) {
        auto system = normal_form(p.path);
        if (!std::holds_alternative<NormalForm>(system))
            continue;
        if (auto reason = clash(folder, std::get<NormalForm>(system), p.reach, p.is_windows_folder))
            return std::string(*reason);
    }
    return std::nullopt;
}

// Gives the index of the first "--grant"; the caller must check that a value follows it.
std::optional<std::size_t> find_grant_arg(const std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), "--grant");
    if (at == args.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - args.begin());
}

// `elevate_at` is the index of the argument just before the folder path. Returns 0 once icacls has
// succeeded, and 1 after any failure.
int run_elevate_mkdir(const std::vector<std::string>& args, std::size_t elevate_at) {
    if (elevate_at + 1 >= args.size())
        return fail("missing path argument");
    const std::string& folder = args[elevate_at + 1];
    if (auto reason = validate_elevated_dir(folder))
        return fail(*reason);
    // Created without following links, then checked by what it really is:
    // another spelling, a link or a drive mapping of a system folder is
    // refused before the grant.
    try {
        if (auto outcome = host::secure_folder::create(folder);
            outcome.clash != host::secure_folder::Clash::None)
            return fail(reason_for(outcome));
    } catch (const host::OsError& e) {
        return fail(std::string("failed to create dir: ") + e.what());
    }

    const auto grant_at = find_grant_arg(args);
    if (!grant_at || *grant_at + 1 >= args.size() || args[*grant_at + 1].empty())
        return fail("missing --grant user");
    const std::string& account = args[*grant_at + 1];

    // Always the icacls of the Windows folder the host layer knows, never one
    // found through PATH or through a variable the unelevated user can set.
    const auto windows = host::known_folders::path(host::known_folders::Id::Windows);
    host::process::Command icacls;
    icacls.program = host::winpath::join(windows.ok() ? windows.path : "C:\\Windows", "System32\\icacls.exe");
    // For the account "PC\ann" the grant reads "PC\ann:(OI)(CI)F": full control, inherited by
    // files and subfolders. /T applies it to what the folder already holds, and /Q drops the
    // success messages.
    icacls.args = {folder, "/grant", account + ":(OI)(CI)F", "/T", "/Q"};
    icacls.no_window = true;
    host::process::Output result;
    try {
        result = host::process::run(icacls);
    } catch (const host::OsError& e) {
        return fail(std::string("icacls spawn error: ") + e.what());
    }
    // A started icacls can still fail, for instance on an unknown account, so its exit code is
    // checked apart from the spawn error.
    if (result.exit_code != 0)
        return fail("icacls failed: " + host::text::lossy_utf8(result.err));
    return 0;
}

}  // namespace installer
