/*
 * Stores the chosen language under gui.language by loading the shared settings, changing that one
 * value and saving the whole document; a failed load or save is only logged.
 */
#include "installer/install/language_setting.hpp"

#include <mutex>
#include <string>

#include "host/log.hpp"
#include "installer/model/failure.hpp"
#include "updater/data_dir.hpp"
#include "updater/settings.hpp"

namespace installer {

void save_language_setting(std::string_view language) {
    const std::string data_dir = updater::resolve_data_dir();
    Failure failure;
    {
        // The lock spans load and save, so another holder cannot write in between and have its
        // change overwritten.
        std::lock_guard lock(updater::config_lock());
        try {
            nlohmann::json settings = updater::load_or_migrate_config(data_dir);
            // A missing gui reads as null here and, like any other non-object, is replaced;
            // indexing a string or number by key would throw.
            nlohmann::json& gui = settings["gui"];
            if (!gui.is_object())
                gui = nlohmann::json::object();
            gui["language"] = std::string(language);
            if (auto error = updater::save_config(data_dir, settings))
                failure = error->message();
        } catch (const std::exception& e) {
            // A text the JSON writer refuses (not UTF-8) is a failed save too.
            failure = e.what();
        }
    }
    if (failure)
        host::log::warn("Failed to save language setting: {}", failure.text());
}

}  // namespace installer
