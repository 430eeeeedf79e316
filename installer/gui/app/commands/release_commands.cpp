/*
 * Turns the release manifest into JSON text answers and keeps the shared state in step with it.
 * Both commands get their manifest through the fetcher they are given, and an error string in its
 * result becomes a CommandError before the state is written. The release command fetches on each
 * call and replaces the stored manifest, while the module command fetches only when none is
 * stored, so it reuses what an earlier call left there. State access is taken per statement and is
 * not held while the fetcher runs.
 */
#include "installer/commands/release_commands.hpp"

#include <algorithm>
#include <utility>

#include "installer/model/command_error.hpp"
#include "shell/command.hpp"

namespace installer {
namespace {

constexpr std::string_view kModulePrefix = "module-";

// The result points into the given object, so it is valid only while that object lives unchanged.
// A missing member and one of another type both give null.
const nlohmann::json* string_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// The id doubles as the name until the metadata offers a better one. Metadata that is absent or
// not an object leaves just these two set.
ModuleInfo module_from(std::string id, const std::optional<nlohmann::json>& meta) {
    ModuleInfo m;
    m.id = std::move(id);
    m.name = m.id;
    if (!meta || !meta->is_object())
        return m;
    // An empty string is still a string: it is taken as it is.
    if (auto* v = string_member(*meta, "display_name"))
        m.name = v->get<std::string>();
    else if (auto* g = string_member(*meta, "game_name"))
        m.name = g->get<std::string>();
    if (auto* v = string_member(*meta, "description"))
        m.description = v->get<std::string>();
    if (auto* v = string_member(*meta, "icon"))
        m.icon = v->get<std::string>();
    auto ext = meta->find("requires_extensions");
    // One element that is not a string drops the whole list, so a module never carries a partial
    // set of requirements. An empty array passes and adds nothing.
    if (ext != meta->end() && ext->is_array() &&
        std::all_of(ext->begin(), ext->end(), [](const nlohmann::json& e) { return e.is_string(); })) {
        for (const auto& e : *ext) m.required_extensions.push_back(e.get<std::string>());
    }
    return m;
}

}  // namespace

std::vector<ModuleInfo> build_module_list(const updater::ReleaseManifest& manifest) {
    std::vector<ModuleInfo> modules;
    for (const auto& [key, component] : manifest.components) {
        if (key.size() < kModulePrefix.size() || key.compare(0, kModulePrefix.size(), kModulePrefix) != 0)
            continue;
        modules.push_back(module_from(key.substr(kModulePrefix.size()), component.meta));
    }
    // std::string compares bytes as unsigned values, a prefix first.
    std::sort(modules.begin(), modules.end(),
              [](const ModuleInfo& a, const ModuleInfo& b) { return a.id < b.id; });
    return modules;
}

nlohmann::json release_summary(const updater::ReleaseManifest& manifest) {
    nlohmann::json o = nlohmann::json::object();
    o["name"] = manifest.version;
    // The key is present even without a release time, with null as its value.
    o["published_at"] =
        manifest.released_at ? nlohmann::json(*manifest.released_at) : nlohmann::json(nullptr);
    o["tag"] = manifest.version;
    return o;
}

std::string fetch_latest_release(StateLock& state, const ReleaseFetcher& fetcher) {
    FetchResult result = fetcher();
    if (auto* error = std::get_if<std::string>(&result))
        throw CommandError(*error);
    auto& manifest = std::get<updater::ReleaseManifest>(result);
    // The summary must be built before the next statement moves the manifest away.
    nlohmann::json summary = release_summary(manifest);
    state.write()->latest_release = std::move(manifest);
    return shell::to_json_text(summary);
}

std::string get_available_modules(StateLock& state, const ReleaseFetcher& fetcher) {
    // Works on a copy, so the read access ends with this statement and cannot overlap the write
    // accesses below.
    std::optional<updater::ReleaseManifest> manifest = state.read()->latest_release;
    if (!manifest) {
        FetchResult result = fetcher();
        if (auto* error = std::get_if<std::string>(&result))
            throw CommandError(*error);
        manifest = std::move(std::get<updater::ReleaseManifest>(result));
        // Copied rather than moved, because the module list is still built from the local
        // manifest.
        state.write()->latest_release = *manifest;
    }
    std::vector<ModuleInfo> modules = build_module_list(*manifest);
    if (modules.empty())
        throw CommandError(std::string(kNoModulesText));
    nlohmann::ordered_json answer = nlohmann::ordered_json::array();
    for (const auto& m : modules) answer.push_back(module_info_json(m));
    state.write()->available_modules = std::move(modules);
    // Compact output on one line; invalid UTF-8 in a text is replaced instead of making dump
    // throw.
    return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace installer
