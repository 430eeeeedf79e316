#include "installer/elevate/elevate_mkdir.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "host/env.hpp"
#include "host/os_error.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/layout.hpp"

namespace installer {
namespace {

using host::winpath::ComponentKind;
using host::winpath::PrefixKind;

constexpr std::string_view kInsideWindows = "refusing a path inside the Windows folder";
constexpr std::string_view kInsideSystem = "refusing a path inside a system folder";
constexpr std::string_view kSystem = "refusing a system folder";
constexpr std::string_view kHolds = "refusing a folder that holds a system folder";
constexpr std::string_view kUsersFolder = "refusing a known folder of a profile";
constexpr std::string_view kHoldsUsersFolder = "refusing a folder that holds a known folder of a profile";
constexpr std::string_view kDeviceName = "refusing a device name";
constexpr std::string_view kLink = "refusing a path through a link or reparse point";
constexpr std::string_view kAutostart = "refusing a path inside an autostart folder";
constexpr std::string_view kOtherProfile = "refusing a path inside another user's profile";
constexpr std::string_view kNotEmpty = "refusing a folder that is not empty and holds no Tovrane install";
constexpr std::string_view kOtherOwner = "refusing a folder that belongs to another account";

// A character as a refusal shows it: printable ones in quotes, others by code.
std::string shown(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f)
        return fmt::format("U+{:04X}", static_cast<unsigned>(byte));
    return fmt::format("'{}'", c);
}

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
    for (const char* var : {"COMPUTERNAME", "USERDOMAIN"}) {
        if (auto own = host::env::get(var); own && !own->empty() && lower(*own) == name)
            return true;
    }
    return false;
}

// Names and prefixes Windows would rewrite into another folder than the one
// checked: trailing dots and blanks dropped, short names expanded, streams
// after a colon, volume and device paths, and shares that lead back to this
// machine's own drives. The reason, or nothing.
Failure spelling_refusal(std::string_view path) {
    const auto prefix = host::winpath::prefix(path);
    if (!prefix)
        return std::string("path must be absolute");
    const std::string_view text = prefix->text;
    constexpr std::string_view kShareRefused =
        "refusing a network path to this machine or an administrative share";
    switch (prefix->kind) {
        case PrefixKind::Disk:
        case PrefixKind::VerbatimDisk:
            break;
        case PrefixKind::DeviceNS:
        case PrefixKind::Verbatim:
            if (!is_drive(text.substr(4)))
                return std::string("refusing a device or volume path");
            break;
        case PrefixKind::UNC:
        case PrefixKind::VerbatimUNC: {
            const std::string_view body = text.substr(prefix->kind == PrefixKind::UNC ? 2 : 8);
            const auto sep = body.find_first_of(prefix->kind == PrefixKind::UNC ? "\\/" : "\\");
            const std::string_view server = body.substr(0, sep);
            const std::string_view share = sep == std::string_view::npos ? "" : body.substr(sep + 1);
            if (is_this_machine(server) || share.ends_with('$'))
                return std::string(kShareRefused);
            break;
        }
    }
    for (const auto& c : host::winpath::components(path)) {
        if (c.kind != ComponentKind::Normal)
            continue;
        const std::string_view name = c.text;
        if (host::winpath::ends_in_dot_or_blank(name))
            return std::string("refusing a name that ends in a dot or a blank");
        if (name.find(':') != std::string_view::npos)
            return std::string("refusing a name with a colon");
        // Windows opens such a name as the device, wherever it stands.
        if (host::winpath::is_device_name(name))
            return std::string(kDeviceName);
        for (auto tilde = name.find('~'); tilde != std::string_view::npos;
             tilde = name.find('~', tilde + 1)) {
            if (tilde + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[tilde + 1])))
                return std::string("refusing a short (8.3) name");
        }
    }
    return std::nullopt;
}

bool is_autostart(const host::secure_folder::Protected& folder) {
    return folder.label.find("Startup") != std::string::npos;
}

std::string_view reason_for(host::secure_folder::Clash clash, const host::secure_folder::Protected& what) {
    using host::secure_folder::Clash;
    switch (clash) {
        case Clash::LinkOnPath:
            return kLink;
        case Clash::Inside:
            return what.is_windows_folder ? kInsideWindows : is_autostart(what) ? kAutostart : kInsideSystem;
        case Clash::Is:
            return what.is_windows_folder ? kInsideWindows : what.is_users_folder ? kUsersFolder : kSystem;
        case Clash::Holds:
            return what.is_users_folder ? kHoldsUsersFolder : kHolds;
        case Clash::OtherProfile:
            return kOtherProfile;
        case Clash::None:
            break;
    }
    return {};
}

// The account's user name without its domain.
std::string_view user_of(std::string_view account) {
    const auto slash = account.rfind('\\');
    return slash == std::string_view::npos ? account : account.substr(slash + 1);
}

// Whether the folder open at `folder` holds an install of the suite, by the
// install-folder rule, read through the handle.
bool holds_install(const host::secure_folder::Folder& folder) {
    const auto listing = host::secure_folder::entries(folder);
    return holds_suite_executable([&](std::string_view name) {
        const std::string wanted = lower(name);
        return std::any_of(listing.begin(), listing.end(), [&](const host::secure_folder::Entry& e) {
            return e.is_file && lower(e.name) == wanted;
        });
    });
}

int fail(std::string_view message) {
    const std::string line = "elevate-mkdir: " + std::string(message) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return 1;
}

}  // namespace

Failure validate_elevated_dir(std::string_view path) {
    return validate_elevated_dir(path, std::nullopt);
}

Failure validate_elevated_dir(std::string_view path, std::optional<std::string_view> account) {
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
    for (const char* var : {"SystemRoot", "WINDIR"}) {
        const auto value = host::env::get_text(var);
        if (!value)
            continue;
        std::string windows = host::text::to_lower(*value);
        while (!windows.empty() && windows.back() == '\\') windows.pop_back();
        if (windows.empty())
            continue;
        if (text == windows || text.starts_with(windows + "\\"))
            return std::string(kInsideWindows);
    }
    // The same and more on the path as Windows would resolve it, against the
    // system's folders as the host layer knows them.
    if (auto refused = spelling_refusal(path))
        return refused;
    if (const auto c = host::winpath::forbidden_character(path))
        return fmt::format("refusing a path with the character {} that Windows forbids in names", shown(*c));
    const auto match = host::secure_folder::match_by_name(
        path, host::secure_folder::protected_folders(),
        account ? std::optional<std::string_view>(user_of(*account)) : std::nullopt);
    if (match.clash != host::secure_folder::Clash::None)
        return std::string(reason_for(match.clash, match.what));
    return std::nullopt;
}

std::optional<std::size_t> find_grant_arg(const std::vector<std::string>& args) {
    const auto at = std::find(args.begin(), args.end(), "--grant");
    if (at == args.end())
        return std::nullopt;
    return static_cast<std::size_t>(at - args.begin());
}

int run_elevate_mkdir(const std::vector<std::string>& args, std::size_t elevate_at) {
    if (elevate_at + 1 >= args.size())
        return fail("missing path argument");
    const std::string& folder = args[elevate_at + 1];
    const auto grant_at = find_grant_arg(args);
    const bool has_account = grant_at && *grant_at + 1 < args.size() && !args[*grant_at + 1].empty();
    const std::optional<std::string_view> account_text =
        has_account ? std::optional<std::string_view>(args[*grant_at + 1]) : std::nullopt;
    if (auto reason = validate_elevated_dir(folder, account_text))
        return fail(reason.text());

    // The account is known before anything is created: a folder made for an
    // account that cannot have it would only be left behind.
    if (!account_text)
        return fail("missing --grant user");
    const auto account = host::secure_folder::find_account(*account_text);
    if (!account)
        return fail("unknown account: " + host::text::lossy_utf8(*account_text));

    // Created without following links, then checked by what it really is:
    // another spelling, a link or a drive mapping of a system folder is
    // refused before the grant, and the grant goes to the very folder that
    // was checked, through its open handle.
    host::secure_folder::Outcome outcome;
    try {
        outcome = host::secure_folder::create(folder, user_of(account->name), &*account);
    } catch (const host::OsError& e) {
        return fail(std::string("failed to create dir: ") + e.what());
    }
    if (outcome.clash != host::secure_folder::Clash::None)
        return fail(reason_for(outcome.clash, outcome.what));

    // Only a folder that holds nothing of anyone else is handed over: one this
    // run created, an empty one, or an install of the suite (whose programs
    // the install replaces). Another program's folder would give the account
    // that program. Whether a folder is an install of ours is the user's own
    // records, which this mode, running under an administrator's account,
    // cannot read reliably (its current user may be another account); the
    // install's preparation asks them before it elevates and refuses a
    // folder it can list that holds others' files, and again afterwards. Here
    // the programs' names only tell an install, granted with what it holds,
    // from a foreign folder, refused: planting one needs the right to write
    // in the folder already.
    // A folder another account owns stays that account's to change, whatever
    // list the grant sets.
    bool tree = false;
    if (!outcome.created) {
        try {
            if (!host::secure_folder::owned_by_trusted(outcome.folder, *account))
                return fail(kOtherOwner);
            if (!host::secure_folder::entries(outcome.folder).empty()) {
                if (!holds_install(outcome.folder))
                    return fail(kNotEmpty);
                tree = true;
            }
        } catch (const host::OsError& e) {
            return fail(std::string("failed to grant access: ") + e.what());
        }
    }
    try {
        host::secure_folder::grant(outcome.folder, *account, tree);
    } catch (const host::OsError& e) {
        return fail(std::string("failed to grant access: ") + e.what());
    }
    return 0;
}

}  // namespace installer
