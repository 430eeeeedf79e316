#include "installer/install_folder.hpp"

#include <fmt/format.h>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "installer/removal.hpp"
#include "installer/uninstall_parts.hpp"

namespace installer {
namespace {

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
        return host::fs::list_dir(folder).empty() || holds_suite_executable(folder) ||
               host::fs::type_of(host::winpath::join(folder, kUnfinishedInstallMarker), false) ==
                   host::fs::FileType::File;
    } catch (const host::OsError&) {
        return std::nullopt;
    }
}

std::string refusal_text(std::string_view folder) {
    return fmt::format(
        "The folder {} is not empty and holds no Tovrane install; choose an empty or new folder", folder);
}

}  // namespace

void mark_install_unfinished(std::string_view folder) {
    const std::string marker = host::winpath::join(folder, kUnfinishedInstallMarker);
    try {
        host::fs::write_file(marker, kUnfinishedInstallText);
    } catch (const host::OsError& e) {
        host::log::warn("[Install] Could not write {}: {}", host::text::lossy_utf8(marker), e.what());
    }
}

void mark_install_finished(std::string_view folder) {
    // A marker that stays is left to the uninstall, which removes the folder whole.
    (void)host::fs::remove_if_present(host::winpath::join(folder, kUnfinishedInstallMarker));
}

Failure forbidden_character_refusal(std::string_view path) {
    const auto c = host::winpath::forbidden_character(path);
    if (!c) {
        if (const auto device = host::winpath::device_name(path)) {
            return fmt::format(
                "The folder path holds the device name {}, which Windows does not allow as a file or folder "
                "name",
                *device);
        }
        return std::nullopt;
    }
    const auto byte = static_cast<unsigned char>(*c);
    const std::string shown =
        byte < 0x20 ? fmt::format("U+{:04X}", static_cast<unsigned>(byte)) : fmt::format("'{}'", *c);
    return fmt::format("The folder path holds {}, which Windows does not allow in file or folder names",
                       shown);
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
    if (allowed == false)
        return refusal_text(folder);

    try {
        host::fs::create_dirs(folder);
    } catch (const host::OsError&) {
        // The probe tells what the failure means.
    }
    const auto probe = probe_write_access(folder);
    if (!probe)
        return std::nullopt;
    if (!host::is_permission_denied(probe->code()) && host::fs::exists(folder)) {
        // Not a question of rights: the install goes on and its later steps
        // report what is wrong with the folder.
        return std::nullopt;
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
    return std::nullopt;
}

}  // namespace installer
