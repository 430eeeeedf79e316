#include "installer/install/install_folder.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/process.hpp"
#include "host/registry.hpp"
#include "host/secure_folder.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/model/folder_name.hpp"
#include "installer/suite/install_records.hpp"
#include "installer/suite/removal.hpp"
#include "updater/crypto.hpp"
#include "updater/extract.hpp"

namespace installer {
namespace {

bool record_token(std::u16string_view name, std::string_view token) {
    namespace reg = host::registry;
    reg::KeyGuard key;
    reg::Status status =
        reg::create_key(reg::kCurrentUser, kUnfinishedInstallsKey, reg::kKeySetValue, key.out());
    if (status == reg::kSuccess)
        status = reg::set_string_value(key.get(), name, token);
    if (status != reg::kSuccess) {
        host::log::warn("[Install] Could not record the unfinished install: {}", reg::status_text(status));
        return false;
    }
    return true;
}

void forget_token(std::u16string_view name) {
    namespace reg = host::registry;
    reg::KeyGuard key;
    if (reg::open_key(reg::kCurrentUser, kUnfinishedInstallsKey, reg::kKeySetValue, key.out()) ==
        reg::kSuccess)
        (void)reg::delete_value(key.get(), name);
}

// Nothing at all, or only a marker file (an install killed while it wrote
// its marker into an empty folder): no one's files are in there.
bool holds_nothing_of_others(const std::vector<host::fs::DirEntry>& entries) {
    return entries.empty() || (entries.size() == 1 && entries[0].type == host::fs::FileType::File &&
                               host::text::ascii_iequals(entries[0].name, kUnfinishedInstallMarker));
}

// Removes, through the whole folder, the temporary files an extraction that
// was cut short left under its own names; nothing else is touched, and links
// are not followed.
void remove_extraction_leftovers(std::string_view folder) {
    std::vector<std::string> pending{std::string(folder)};
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        std::vector<host::fs::DirEntry> entries;
        try {
            entries = host::fs::list_dir(dir);
        } catch (const host::OsError&) {
            continue;
        }
        for (const auto& entry : entries) {
            std::string path = host::winpath::join(dir, entry.name);
            if (entry.type == host::fs::FileType::Directory) {
                pending.push_back(std::move(path));
            } else if (entry.type == host::fs::FileType::File &&
                       updater::is_extraction_temp_name(entry.name)) {
                if (host::fs::remove_if_present(path))
                    host::log::info("[Install] Removed what an unfinished install left: {}",
                                    host::text::lossy_utf8(path));
                else
                    host::log::warn("[Install] Could not remove what an unfinished install left: {}",
                                    host::text::lossy_utf8(path));
            }
        }
    }
}

// One value in double quotes by the Windows rules: backslashes before a quote
// and before the closing quote doubled, quotes escaped.
std::string quoted(std::string_view value) {
    std::string out = host::process::quote_arg(value);
    if (out.front() == '"')
        return out;
    // Bare: no blank and no quote, so only trailing backslashes need doubling.
    std::size_t trailing = 0;
    while (trailing < value.size() && value[value.size() - 1 - trailing] == '\\') ++trailing;
    return "\"" + out + std::string(trailing, '\\') + "\"";
}

// Whether the folder may be installed into: true or false, or nothing when it
// cannot be listed (the answer is looked for again once it can).
std::optional<bool> may_install_into(std::string_view folder) {
    if (!host::fs::is_dir(folder))
        return true;
    try {
        return holds_nothing_of_others(host::fs::list_dir(folder)) || is_install_of_ours(folder);
    } catch (const host::OsError&) {
        return std::nullopt;
    }
}

std::string refusal_text(std::string_view folder) {
    return fmt::format(
        "The folder {} is not empty and holds no Tovrane install; choose an empty or new folder", folder);
}

std::string cannot_be_text(std::string_view folder, std::string_view reason) {
    return fmt::format("The folder {} cannot be the install folder: {}; choose another folder", folder,
                       reason);
}

// How the install folder's own checks ended.
enum class Secured {
    Yes,          // ours, and no other account may write it
    Unreachable,  // not made or opened with this user's rights: the write probe tells why
    NotProtected  // ours, but its list could not be set with this user's rights
};

// Opens the install folder, making it when missing, without following a link
// on its path: a link placed by another account could lead the install
// elsewhere later. What another account owns it may change at will, so it is
// refused; a folder made here gets, and an empty one of this user's gets
// before anything is written into it, a list that lets no other account
// write (on Windows the parent's list would otherwise pass on, below a drive
// root "Authenticated Users: Modify").
Failure secure_install_folder(std::string_view folder, Secured& secured) {
    namespace sf = host::secure_folder;
    secured = Secured::Unreachable;
    sf::Outcome outcome;
    sf::Account me;
    try {
        me = sf::this_account();
        outcome = sf::create(folder, std::nullopt, &me);
    } catch (const host::OsError&) {
        return std::nullopt;
    }
    switch (outcome.clash) {
        case sf::Clash::None:
            break;
        case sf::Clash::LinkOnPath:
            return cannot_be_text(folder, "its path goes through a link");
        case sf::Clash::Is:
            return cannot_be_text(folder, "it is " + outcome.what.label);
        case sf::Clash::Inside:
        case sf::Clash::OtherProfile:
            return cannot_be_text(folder, "it lies inside " + outcome.what.label);
        case sf::Clash::Holds:
            return cannot_be_text(folder, "it holds " + outcome.what.label);
    }
    if (outcome.created) {
        secured = Secured::Yes;  // made with that list
        return std::nullopt;
    }
    try {
        if (!sf::owned_by_trusted(outcome.folder))
            return fmt::format("The folder {} belongs to another account; choose another folder", folder);
    } catch (const host::OsError& e) {
        return fmt::format("The owner of the folder {} cannot be read ({}); choose another folder", folder,
                           e.what());
    }
    try {
        std::vector<host::fs::DirEntry> listing;
        for (auto& entry : sf::entries(outcome.folder)) {
            listing.push_back({std::move(entry.name),
                               entry.is_file ? host::fs::FileType::File : host::fs::FileType::Other});
        }
        if (holds_nothing_of_others(listing))
            sf::protect(outcome.folder, me);
    } catch (const host::OsError&) {
        secured = Secured::NotProtected;
        return std::nullopt;
    }
    secured = Secured::Yes;
    return std::nullopt;
}

}  // namespace

void mark_install_unfinished(std::string_view folder) {
    // The run that left the folder unfinished keeps its token: a kill between
    // a new record and a new marker would leave the two unmatched, and the
    // folder could no longer be installed into.
    if (holds_unfinished_install(folder)) {
        remove_extraction_leftovers(folder);
        return;
    }
    const auto name = token_record_name(folder);
    if (!name) {
        host::log::warn("[Install] Could not record the unfinished install: {} cannot be resolved",
                        host::text::lossy_utf8(folder));
        return;
    }
    std::array<std::uint8_t, kUnfinishedTokenBytes> bytes{};
    updater::crypto::random_bytes(bytes);
    const std::string token = host::text::to_hex(bytes.data(), bytes.size());
    // The record comes first: a marker without it would make the folder count
    // as someone else's, while a record without its marker matches nothing.
    if (!record_token(*name, token))
        return;
    const std::string marker = host::winpath::join(folder, kUnfinishedInstallMarker);
    try {
        host::fs::write_file(marker, unfinished_marker_text(token));
    } catch (const host::OsError& e) {
        host::log::warn("[Install] Could not write {}: {}", host::text::lossy_utf8(marker), e.what());
    }
}

void mark_install_finished(std::string_view folder) {
    // A marker that stays is left to the uninstall, which removes the folder
    // whole. The record goes after the marker: a record without its marker
    // matches nothing.
    if (!host::fs::remove_if_present(host::winpath::join(folder, kUnfinishedInstallMarker)))
        return;
    if (const auto name = token_record_name(folder))
        forget_token(*name);
}

std::optional<host::OsError> probe_write_access(std::string_view folder) {
    const std::string probe = host::winpath::join(folder, kWriteProbeName);
    try {
        host::fs::write_file(probe, kWriteProbeContent);
    } catch (const host::OsError& e) {
        return e;
    }
    try {
        host::fs::remove_file(probe);
    } catch (const host::OsError&) {
        // The folder was writable; a probe that stays is harmless.
    }
    return std::nullopt;
}

std::optional<std::string> account_text() {
    const auto user = host::env::get_text("USERNAME");
    if (!user)
        return std::nullopt;
    if (const auto domain = host::env::get("USERDOMAIN"))
        return host::text::lossy_utf8(*domain) + "\\" + *user;
    return *user;
}

std::string elevation_parameters(std::string_view folder, std::string_view account) {
    return "--elevate-mkdir " + quoted(host::text::lossy_utf8(folder)) + " --grant " + quoted(account);
}

Failure prepare_install_folder(std::string_view folder, const EmitStep& emit,
                               const FolderPreparation& options) {
    // Before anything is created or elevated: the part before a NUL, or a
    // name ending at a quote, would be another folder than the one chosen.
    if (auto refusal = forbidden_character_refusal(folder))
        return refusal;
    if (auto clash = protected_folder_clash(folder)) {
        return fmt::format("The folder {} cannot be the install folder: {}; choose another folder", folder,
                           clash.text());
    }
    const std::optional<bool> allowed = may_install_into(folder);
    // Another account's folder, or a link on the way, is refused as such
    // first: its contents are not what makes it unfit. Nothing is written into
    // a folder that holds anything.
    Secured secured = Secured::Unreachable;
    if (auto refusal = secure_install_folder(folder, secured))
        return refusal;
    if (allowed == false)
        return refusal_text(folder);
    // A folder whose list this user cannot set is handed to the elevated
    // copy, whose grant sets it.
    if (secured != Secured::NotProtected) {
        const auto probe = probe_write_access(folder);
        if (!probe)
            return std::nullopt;
        if (!host::is_permission_denied(probe->code()) && host::fs::exists(folder)) {
            // Not a question of rights: the install goes on and its later
            // steps report what is wrong with the folder.
            return std::nullopt;
        }
    }

    emit("elevate", "Requesting administrator privileges...", 1);
    std::string program;
    if (options.program) {
        program = *options.program;
    } else {
        try {
            program = host::fs::current_exe();
        } catch (const host::OsError& e) {
            return fmt::format("Failed to get current exe path: {}", e.what());
        }
    }
    const auto account = account_text();
    if (!account)
        return std::string(kCannotDetermineUserText);
    const std::string parameters = elevation_parameters(folder, *account);

    try {
        if (auto process = host::process::shell_execute_runas(program, parameters))
            process->wait_for(options.elevated_wait);
    } catch (const host::OsError&) {
        return std::string(kElevationFailedText);
    }

    if (!host::fs::exists(folder))
        return std::string(kCreationFailedText);
    if (probe_write_access(folder))
        return std::string(kNotGrantedText);
    // A folder that could not be listed before is looked at now that it can.
    if (!allowed && may_install_into(folder) == false)
        return refusal_text(folder);
    // The same checks on what the elevated copy left: another account's
    // folder stays refused, and one still open to others is not granted.
    if (auto refusal = secure_install_folder(folder, secured))
        return refusal;
    if (secured != Secured::Yes)
        return std::string(kNotGrantedText);
    return std::nullopt;
}

}  // namespace installer
