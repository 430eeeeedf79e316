#pragma once
// The suite's shared settings file, "config.json" in the data folder: read
// with repair from its backup, merged with the settings files of older
// versions, and replaced atomically.
#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace updater {

// The outcome of reading a JSON file: a value, "missing" (no such file) or
// an error text.
struct JsonFileRead {
    enum class Kind { Value, Missing, Error };
    Kind kind = Kind::Missing;
    nlohmann::json value;  // for Value
    std::string error;     // for Error

    static JsonFileRead of(nlohmann::json value) { return {Kind::Value, std::move(value), {}}; }
    static JsonFileRead missing() { return {Kind::Missing, nullptr, {}}; }
    static JsonFileRead failed(std::string error) { return {Kind::Error, nullptr, std::move(error)}; }
    bool has_value() const { return kind == Kind::Value; }
    bool is_missing() const { return kind == Kind::Missing; }
    bool is_error() const { return kind == Kind::Error; }
};

// Reads one JSON value (UTF-8, leading byte-order marks skipped). A parse
// error reads "<reason> at line L column C".
JsonFileRead read_json_file(std::string_view path);
// The same, but any value other than an object is the error "not a JSON object".
JsonFileRead read_json_object_file(std::string_view path);

// A legacy settings file and where its content goes: `section`, or the key
// `key` inside `section` when `key` is not empty.
struct LegacySettingsFile {
    std::string_view file;
    std::string_view section;
    std::string_view key;
};

inline constexpr LegacySettingsFile LEGACY_SETTINGS_FILES[] = {
    {"settings.json", "gui", ""},
    {"bot-config.json", "relay", ""},
    {"cli-settings.json", "cli", ""},
    {"update-config.json", "updates", ""},
    {"boot-config.json", "boot", ""},
    {"extensions_state.json", "extensions", "enabled"},
    {"extensionConfig.json", "extensions", "settings"},
};

inline constexpr std::string_view kConfigFileName = "config.json";

// The settings of the data folder: the file's object, repaired from the
// backup when the file is unreadable, with pending legacy files merged in.
// Never fails; may rename, restore, write and copy files. Takes no lock.
nlohmann::json load_or_migrate_config(std::string_view data_dir);

struct IoError {
    std::string text;  // the system's message
    const std::string& message() const { return text; }
};

// Sets "schemaVersion" to 1 and replaces the settings file atomically (a
// temporary file flushed to disk, a ".bak" copy of the old file, a rename,
// then a flush of the folder). Takes no lock.
[[nodiscard]] std::optional<IoError> save_config(std::string_view data_dir, nlohmann::json& settings);

// Puts `text` in place as the file `target` the way the settings file is
// saved: a new temporary file beside it ("<target>.<16 hex digits>.tmp"),
// flushed to disk, then renamed over the target, so that a full disk or a
// kill leaves the previous file whole. Throws host::OsError.
void replace_file_atomically(std::string_view target, std::string_view text);

// The "gui" section (null when there is none), loaded under config_lock().
nlohmann::json load_gui_section(std::string_view data_dir);

// The one lock that serialises loads and load-change-save sequences of the
// settings inside this process.
std::mutex& config_lock();

}  // namespace updater
