#include "updater/settings.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "updater/json_read.hpp"

namespace updater {
namespace {

using Json = nlohmann::json;

// The errors that mean the file is not there (file or path not found).
bool is_not_found(int code) {
    return code == ENOENT || code == ENOTDIR;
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

}  // namespace

JsonFileRead read_json_file(std::string_view path) {
    std::string bytes;
    try {
        bytes = host::fs::read_file(path);
    } catch (const host::OsError& e) {
        if (is_not_found(e.code()))
            return JsonFileRead::missing();
        return JsonFileRead::failed(e.what());
    }
    json::Result<json::Document> parsed = json::parse(bytes, {.strip_byte_order_marks = true});
    if (!parsed)
        return JsonFileRead::failed(parsed.error().text());
    return JsonFileRead::of(std::move(parsed.value().value));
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
    const std::string temporary = fmt::format("{}.tmp", target);
    try {
        host::fs::create_dirs(data_dir);
        const std::string text = settings.dump(2, ' ', false, Json::error_handler_t::replace);
        host::fs::File file(temporary, host::fs::File::Mode::Write);
        file.write_all(text);
        file.sync();
        file.close();
        if (host::fs::is_file(target)) {
            try {
                host::fs::copy_file(target, fmt::format("{}.bak", target));
            } catch (const host::OsError&) {
                // The backup is a courtesy; the save itself goes on.
            }
        }
        host::fs::rename(temporary, target);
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
    // Set when the unreadable file could not be moved aside: a save would then
    // copy it over the backup, losing both copies, so nothing is saved.
    std::optional<std::string> save_blocked;

    JsonFileRead read = read_json_object_file(config);
    if (read.has_value()) {
        settings = std::move(read.value);
    } else if (read.is_error()) {
        const std::string quarantine = fmt::format("{}.corrupt-{}", config, unix_seconds());
        host::log::error("[Config] {} is unreadable ({}); moved to {} and restoring from backup", config,
                         read.error, quarantine);
        try {
            host::fs::rename(config, quarantine);
        } catch (const host::OsError& e) {
            save_blocked = e.what();
        }
        JsonFileRead backup = read_json_object_file(fmt::format("{}.bak", config));
        if (backup.has_value()) {
            if (!save_blocked)
                (void)save_config(data_dir, backup.value);
            settings = std::move(backup.value);
        }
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
