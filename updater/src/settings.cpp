#include "updater/settings.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>
#include <random>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/json_read.hpp"

namespace updater {
namespace {

using Json = nlohmann::json;

// The errors that mean the file is not there (file or path not found).
bool is_not_found(host::ErrorKind kind) {
    return kind == host::ErrorKind::NotFound || kind == host::ErrorKind::NotAFolder;
}

std::string config_path(std::string_view data_dir) {
    return host::winpath::join(data_dir, kConfigFileName);
}

std::uint64_t unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return secs > 0 ? static_cast<std::uint64_t>(secs) : 0;
}

bool anything_at(const std::string& path) {
    return host::fs::type_of(path, /*follow_links=*/false) != host::fs::FileType::None;
}

// The user's own file may nest deeper than text from the network; a valid
// file must never be set aside as unreadable for its depth alone.
constexpr std::size_t kLocalFileDepth = 1024;

JsonFileRead parse_file_text(std::string_view bytes) {
    json::Result<json::Document> parsed =
        json::parse(bytes, {.strip_byte_order_marks = true, .max_depth = kLocalFileDepth});
    if (!parsed)
        return JsonFileRead::failed(parsed.error().text());
    return JsonFileRead::of(std::move(parsed.value().value));
}

std::string random_suffix() {
    static std::mutex lock;
    static std::mt19937_64 random(std::random_device{}());
    std::lock_guard guard(lock);
    return fmt::format("{:016x}", random());
}

// Writes `text` to a new file beside `target`, "<target>.<16 hex digits>.tmp",
// flushed to disk, and returns its name. The name is new to every save and
// created exclusively, so two programs saving at once never write into one
// file, and a link planted under the name is never written through. Nothing
// is left behind when this fails.
std::string write_temporary(const std::string& target, std::string_view text) {
    for (int attempt = 0;; ++attempt) {
        const std::string temporary = fmt::format("{}.{}.tmp", target, random_suffix());
        std::optional<host::fs::File> file;
        try {
            file.emplace(temporary, host::fs::File::Mode::CreateNew);
        } catch (const host::OsError& e) {
            if (e.kind() == host::ErrorKind::AlreadyExists && attempt < 8)
                continue;
            throw;
        }
        try {
            file->write_all(text);
            file->sync();
            file->close();
        } catch (...) {
            file.reset();
            host::fs::remove_if_present(temporary);
            throw;
        }
        return temporary;
    }
}

// Puts `text` in place as `target` through a temporary file and a rename, so
// that a full disk or a kill leaves the old file whole.
void replace_file(const std::string& target, std::string_view text) {
    const std::string temporary = write_temporary(target, text);
    try {
        host::fs::rename(temporary, target);
    } catch (...) {
        host::fs::remove_if_present(temporary);
        throw;
    }
}

// Copies the current settings file to its backup. Only a file that reads as
// a settings object replaces the backup: a damaged file, or one another
// program is halfway through, must never take the place of a good backup.
void back_up(const std::string& target) {
    if (!host::fs::is_file(target))
        return;
    try {
        const std::string bytes = host::fs::read_file(target);
        const JsonFileRead current = parse_file_text(bytes);
        if (!current.has_value() || !current.value.is_object())
            return;
        replace_file(fmt::format("{}.bak", target), bytes);
    } catch (const host::OsError&) {
        // The backup is a courtesy; the save itself goes on.
    }
}

std::string settings_text(const Json& settings) {
    return settings.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

JsonFileRead read_json_file(std::string_view path) {
    std::string bytes;
    try {
        bytes = host::fs::read_file(path);
    } catch (const host::OsError& e) {
        if (is_not_found(e.kind()))
            return JsonFileRead::missing();
        return JsonFileRead::failed(e.what());
    }
    return parse_file_text(bytes);
}

JsonFileRead read_json_object_file(std::string_view path) {
    JsonFileRead read = read_json_file(path);
    if (read.has_value() && !read.value.is_object())
        return JsonFileRead::failed("not a JSON object");
    return read;
}

std::optional<IoError> save_config(std::string_view data_dir, Json& settings) {
    settings["schemaVersion"] = 1;
    const std::string target = config_path(data_dir);
    try {
        host::fs::create_dirs(data_dir);
        const std::string temporary = write_temporary(target, settings_text(settings));
        try {
            back_up(target);
            host::fs::rename(temporary, target);
        } catch (...) {
            host::fs::remove_if_present(temporary);
            throw;
        }
    } catch (const host::OsError& e) {
        return IoError{e.what()};
    }
    // Without this a power cut could bring back the old name entry. The new
    // file is in place already, so a failed flush does not fail the save.
    try {
        host::fs::sync_dir(data_dir.empty() ? "." : data_dir);
    } catch (const host::OsError&) {
    }
    return std::nullopt;
}

Json load_or_migrate_config(std::string_view data_dir) {
    const std::string config = config_path(data_dir);
    Json settings = Json::object();
    // Set when the unreadable file could not be moved aside: a save would
    // replace it, and it is kept for someone to look at, so nothing is saved.
    std::optional<std::string> save_blocked;

    JsonFileRead read = read_json_object_file(config);
    if (read.has_value()) {
        settings = std::move(read.value);
    } else if (read.is_missing()) {
        // A save or restore killed between its two renames leaves no
        // config.json; the backup then holds the settings.
        JsonFileRead backup = read_json_object_file(fmt::format("{}.bak", config));
        if (backup.has_value()) {
            host::log::warn("[Config] {} is missing; using its backup", config);
            settings = std::move(backup.value);
        }
    } else {
        const std::string quarantine = fmt::format("{}.corrupt-{}", config, unix_seconds());
        JsonFileRead backup = read_json_object_file(fmt::format("{}.bak", config));
        // The unreadable file is moved aside only once the restored copy is
        // written, and the copy then renamed into its place: a full disk or a
        // kill at any point leaves either the unreadable file with its good
        // backup, or the backup's content in config.json.
        try {
            std::optional<std::string> restored;
            if (backup.has_value()) {
                Json copy = backup.value;
                copy["schemaVersion"] = 1;
                restored = write_temporary(config, settings_text(copy));
            }
            try {
                host::fs::rename(config, quarantine);
            } catch (...) {
                if (restored)
                    host::fs::remove_if_present(*restored);
                throw;
            }
            host::log::error("[Config] {} is unreadable ({}); moved to {} and restoring from backup", config,
                             read.error, quarantine);
            if (restored) {
                backup.value["schemaVersion"] = 1;
                try {
                    host::fs::rename(*restored, config);
                } catch (const host::OsError&) {
                    // The next load finds no config.json and uses the backup.
                    host::fs::remove_if_present(*restored);
                }
            }
        } catch (const host::OsError& e) {
            save_blocked = e.what();
            host::log::error("[Config] {} is unreadable ({}); left in place, as moving it to {} failed: {}",
                             config, read.error, quarantine, e.what());
        }
        if (backup.has_value())
            settings = std::move(backup.value);
    }

    bool changed = false;
    for (const auto& legacy : LEGACY_SETTINGS_FILES) {
        const std::string path = host::winpath::join(data_dir, legacy.file);
        if (!host::fs::is_file(path))
            continue;
        if (anything_at(fmt::format("{}.migrated", path)))
            continue;
        changed = true;
        JsonFileRead content = read_json_file(path);
        if (!content.has_value()) {
            host::log::warn("[Config] Skipping unreadable legacy {}", path);
            continue;
        }
        Json* destination = &settings;
        std::string_view key = legacy.section;
        if (!legacy.key.empty()) {
            Json& section = settings[std::string(legacy.section)];
            if (!section.is_object())
                section = Json::object();
            destination = &section;
            key = legacy.key;
        }
        if (destination->contains(key))
            continue;
        host::log::info("[Config] Migrating {} into config.json", legacy.file);
        (*destination)[std::string(key)] = std::move(content.value);
    }

    if (changed) {
        std::optional<IoError> failure =
            save_blocked ? std::optional<IoError>(IoError{*save_blocked}) : save_config(data_dir, settings);
        if (failure) {
            host::log::error("[Config] Failed to save migrated settings: {}", failure->message());
        } else {
            for (const auto& legacy : LEGACY_SETTINGS_FILES) {
                const std::string path = host::winpath::join(data_dir, legacy.file);
                const std::string marker = fmt::format("{}.migrated", path);
                if (!host::fs::is_file(path) || anything_at(marker))
                    continue;
                try {
                    host::fs::copy_file(path, marker);
                } catch (const host::OsError&) {
                    // Unmarked, the file is merged again next time, which is harmless.
                }
            }
        }
    }
    return settings;
}

void replace_file_atomically(std::string_view target, std::string_view text) {
    replace_file(std::string(target), text);
}

std::mutex& config_lock() {
    static std::mutex lock;
    return lock;
}

Json load_gui_section(std::string_view data_dir) {
    Json settings;
    {
        std::lock_guard guard(config_lock());
        settings = load_or_migrate_config(data_dir);
    }
    auto it = settings.find("gui");
    if (it == settings.end())
        return nullptr;
    return std::move(*it);
}

}  // namespace updater
