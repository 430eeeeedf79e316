/*
 * Installs the chosen modules and the extensions they need under the data folder, one component
 * after another. Each name or folder from the manifest is first turned into a target path or a
 * refusal, because the target is cleared before extraction. Only an accepted target reaches the
 * download, and success adds an entry to the caller's list of installed components. A failure
 * never ends the loop: module failures go to the problem list, extension failures only to the log.
 */
#include "installer/install/game_modules.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/log.hpp"
#include "host/winpath.hpp"
#include "installer/model/layout.hpp"
#include "updater/data_dir.hpp"
#include "updater/extract.hpp"
#include "updater/paths.hpp"

namespace installer {
namespace {

// The data folder itself and the two folders that hold every module and
// extension: extracting into one of them would first clear all of it.
Failure reserved_target(std::string_view data_dir, std::string_view target) {
    // Only an exact match is refused, so a folder below one of these stays allowed: "modules" is
    // caught, "modules/x" is not.
    for (const std::string& candidate : {std::string(data_dir), host::winpath::join(data_dir, "modules"),
                                         host::winpath::join(data_dir, "extensions")}) {
        if (updater::same_path(candidate, target))
            return fmt::format("{} would replace {}", target, candidate);
    }
    return std::nullopt;
}

// The settings and servers a keep-settings uninstall leaves in the data
// folder: an extension placed on or below one of them would clear it.
Failure kept_data_target(std::string_view data_dir, std::string_view install_dir) {
    // Cuts out the first path component, so "a/b/c" is compared as "a" and a bare "a" as itself;
    // one comparison thus covers a target on a kept name and one below it. The caller must have
    // ruled out a leading separator and "..", or the first component would not tell where the path
    // leads.
    const std::size_t end =
        std::find_if(install_dir.begin(), install_dir.end(), host::winpath::is_separator) -
        install_dir.begin();
    const std::string first = host::winpath::join(data_dir, install_dir.substr(0, end));
    for (const std::string_view kept : kKeptDataNames) {
        const std::string candidate = host::winpath::join(data_dir, kept);
        if (updater::same_path(candidate, first))
            return fmt::format("the install_dir '{}' would replace the user's data in {}", install_dir,
                               candidate);
    }
    return std::nullopt;
}

// Without `archives` the component is downloaded on its own; with it, an archive already fetched
// ahead is used and the next planned one is started. Either way the old target is removed only
// after the download has succeeded, so a failed download leaves an existing folder as it was,
// while a failed extraction does not bring it back.
Failure fetch_and_extract(const updater::ManifestComponent& component, std::string_view target,
                          const ComponentFetchOptions& options, ArchivesAhead* archives) {
    if (archives)
        return download_and_extract_component(component, target, *archives);
    return download_and_extract_component(component, target, options);
}

}  // namespace

// Only computes the path or the refusal text; nothing on disk is touched. An accepted id "abc"
// gives modules\abc in the data folder.
Target module_target(std::string_view data_dir, std::string_view id) {
    if (!updater::is_plain_file_name(id))
        return TargetRefused{fmt::format("the module id '{}' is not a plain folder name", id)};
    return host::winpath::join(host::winpath::join(data_dir, "modules"), id);
}

Target extension_target(std::string_view data_dir, std::string_view name,
                        const updater::ManifestComponent& component) {
    const std::optional<std::string>& install_dir = component.install_dir;
    std::string target;
    // A missing, empty or "." folder selects the default place under "extensions", unlike a core
    // component, where the same values mean the install root.
    if (install_dir && !install_dir->empty() && *install_dir != ".") {
        // Strictly below the data folder: no root, drive, share, "." or "..".
        if (!is_plain_relative_folder(*install_dir))
            return TargetRefused{
                fmt::format("the install_dir '{}' is not a folder below the data folder", *install_dir)};
        if (auto kept = kept_data_target(data_dir, *install_dir))
            return TargetRefused{kept.text()};
        target = host::winpath::join(data_dir, *install_dir);
    } else {
        if (!updater::is_plain_file_name(name))
            return TargetRefused{fmt::format("the extension name '{}' is not a plain folder name", name)};
        // Only the folder name changes: "foo-bar" is stored in extensions/foo_bar, while the
        // release lookup and the installed list keep the hyphen.
        std::string folder(name);
        std::replace(folder.begin(), folder.end(), '-', '_');
        target = host::winpath::join(data_dir, "extensions/" + folder);
    }
    // Checked on the joined path, since an install_dir of "modules" passes as a plain relative
    // folder and is recognised only here.
    if (auto reserved = reserved_target(data_dir, target))
        return TargetRefused{reserved.text()};
    return target;
}

// Keeps the order of first need and drops repeats: if the first module needs x and y and the
// second y and z, the result is x, y, z. A selected id absent from `available` adds nothing.
std::vector<std::string> required_extensions(const std::vector<std::string>& selected,
                                             const std::vector<ModuleInfo>& available) {
    std::vector<std::string> names;
    for (const auto& id : selected) {
        const auto module = std::find_if(available.begin(), available.end(),
                                         [&id](const ModuleInfo& m) { return m.id == id; });
        if (module == available.end())
            continue;
        for (const auto& name : module->required_extensions) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    return names;
}

void install_game_modules(shell::AppHandle& app, const std::vector<std::string>& selected,
                          const updater::ReleaseManifest& release, ProblemList& problems,
                          std::vector<std::string>& installed_components,
                          const ComponentFetchOptions& options, ArchivesAhead* archives) {
    const std::string data_dir = updater::resolve_data_dir();
    for (const auto& id : selected) {
        // The release key uses a hyphen ("module-abc"), the installed list a colon ("module:abc").
        const auto component = release.components.find("module-" + id);
        if (component == release.components.end()) {
            record_install_problem(problems, fmt::format("Module '{}' is not in the release", id));
            continue;
        }
        emit_install_step(app, "modules-download", fmt::format("Installing module: {}...", id), 49);
        const Target target = module_target(data_dir, id);
        Failure failure;
        // The manifest's own component is handed on, not a copy: ArchivesAhead recognises a
        // planned archive by the component's address, so a copy would lose its head start.
        if (const auto* refused = std::get_if<TargetRefused>(&target))
            failure = refused->text;
        else
            failure = fetch_and_extract(component->second, std::get<std::string>(target), options, archives);
        if (failure)
            record_install_problem(problems,
                                   fmt::format("Failed to install module '{}': {}", id, failure.text()));
        else
            installed_components.push_back("module:" + id);
    }
}

// Returns nothing and takes no problem list, so a missing, refused or failed extension shows up
// only as a warning and by its absence from `installed_components`.
void install_required_extensions(shell::AppHandle& app, const std::vector<std::string>& selected,
                                 const std::vector<ModuleInfo>& available,
                                 const updater::ReleaseManifest& release,
                                 std::vector<std::string>& installed_components,
                                 const ComponentFetchOptions& options, ArchivesAhead* archives) {
    const std::vector<std::string> names = required_extensions(selected, available);
    if (names.empty())
        return;
    host::log::info("선택된 모듈에 필요한 익스텐션: {}", debug_list(names));
    const std::string data_dir = updater::resolve_data_dir();
    std::vector<std::string> installed;
    for (const auto& name : names) {
        const auto component = release.components.find("ext-" + name);
        if (component == release.components.end()) {
            host::log::warn("익스텐션 '{}' 이 릴리즈에 없습니다", name);
            continue;
        }
        // Filled in by hand because this step also names the archive. The percentage stays at 54
        // for every extension.
        InstallProgress progress;
        progress.step = "extensions";
        progress.message = fmt::format("Installing extension: {}...", name);
        progress.percent = 54;
        progress.download_file = component->second.asset;
        emit_install_progress(app, progress);

        const Target target = extension_target(data_dir, name, component->second);
        if (const auto* refused = std::get_if<TargetRefused>(&target)) {
            host::log::warn("익스텐션 '{}' 설치 실패: {}", name, refused->text);
            continue;
        }
        const std::string& folder = std::get<std::string>(target);
        if (auto failure = fetch_and_extract(component->second, folder, options, archives)) {
            host::log::warn("익스텐션 '{}' 설치 실패: {}", name, failure.text());
            continue;
        }
        host::log::info("익스텐션 '{}' 설치 완료: {}", name, folder);
        installed.push_back(name);
    }
    // Appended only after the loop, in the order the extensions were installed.
    for (const auto& name : installed) installed_components.push_back("extension:" + name);
}

// Quotes and escapes each text so that a log entry stays on one line: the texts a"b and c give
// ["a\"b", "c"], and an empty list gives [].
std::string debug_list(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            out += ", ";
        out += '"';
        for (const char c : texts[i]) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                case '\0':
                    out += "\\0";
                    break;
                default:
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                        out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
                    else
                        out += c;
            }
        }
        out += '"';
    }
    return out + "]";
}

}  // namespace installer
