#pragma once
// The two commands that bring the latest release into the installer: the
// release summary and the list of game modules offered by the release.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installer/install/release_fetch.hpp"
#include "installer/model/state.hpp"
#include "updater/manifest.hpp"

namespace installer {

using ReleaseFetcher = std::function<FetchResult()>;

inline constexpr std::string_view kNoModulesText = "No modules are published in the latest release";

// The manifest's "module-" components as ModuleInfo records, sorted by id in
// byte order, with names and details from each component's `meta`.
std::vector<ModuleInfo> build_module_list(const updater::ReleaseManifest& manifest);

// {"name","published_at","tag"}: the version twice and the release time or null.
nlohmann::json release_summary(const updater::ReleaseManifest& manifest);

// Command bodies: the answer as JSON text, or CommandError with the text the
// call is rejected with. No state guard is held while fetching.
std::string fetch_latest_release(StateLock& state, const ReleaseFetcher& fetch);
std::string get_available_modules(StateLock& state, const ReleaseFetcher& fetch);

}  // namespace installer
