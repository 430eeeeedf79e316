#pragma once

// One release component from the manifest to files on disk: its archive is
// downloaded into the work folder with a verified download (SHA-256 checked),
// extracted into a target folder under the archive rules of
// updater/extract.hpp, then deleted.
//
// Two forms: a core component (byte progress to the wizard every 200 ms,
// extraction into the install folder without clearing it, failures as the
// install's fatal texts) and a game module or extension (no progress, the
// target folder replaced, failures as plain texts).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "installer/model/failure.hpp"
#include "installer/model/progress.hpp"
#include "shell/command.hpp"
#include "updater/download.hpp"
#include "updater/extract.hpp"
#include "updater/manifest.hpp"

namespace installer {

inline constexpr std::string_view kWorkDirName = "tovrane-installer";

// How archives are fetched. The product uses the defaults.
struct ComponentFetchOptions {
    // A download that receives less than `stall_rate` bytes per second for
    // `stall_timeout` fails instead of holding up the install for ever. 1 KiB
    // a second is far below any link an archive of the suite could arrive
    // over in reasonable time (a 100 MB archive would take a day), yet well
    // under a slow mobile or dial-up line, and the rate must stay that low
    // for two whole minutes: a link that pauses now and then and catches up
    // is not cut off.
    std::chrono::seconds stall_timeout{120};
    std::uint32_t stall_rate = 1024;
    // The most an archive whose size the manifest does not sign may be
    // (updater::kUnsignedDownloadLimit); a signed size is held exactly.
    std::uint64_t unsigned_size_limit = updater::kUnsignedDownloadLimit;
    // PEM certificates trusted besides the system's: test builds only (the
    // product's client refuses any, updater::http::ClientOptions).
    std::string extra_ca_pem;
    // Time between two byte-progress reports of a core download.
    std::chrono::milliseconds report_interval{200};
    // How archives are extracted (tests pin the number of writer threads).
    updater::ExtractOptions extract;
};

// A folder that a manifest names below the install or the data folder:
// relative, every component a name (none empty, "." or ".."), each safe by
// the archive rules. Such a folder lies strictly below whatever it is joined
// to, so a target can never be that folder itself or climb back out of it.
bool is_plain_relative_folder(std::string_view dir);

// "tovrane-installer" in the temporary folder.
std::string work_dir();
// Creates the work folder with its parents; a failure is ignored (the
// download into it then fails with its own text).
void prepare_work_dir();

// The byte-progress text: "Downloading {key} — {r:.1}/{t:.1} MB ({pct}%)", or
// "Downloading {key} — {r:.1} MB" when the total is 0.
std::string download_report_message(std::string_view key, std::uint64_t received, std::uint64_t total);
// The byte-progress record: step "download" at `percent`, the asset as
// download_file, the received count, and the total when it is not 0.
InstallProgress download_report(std::string_view key, std::string_view asset, std::int32_t percent,
                                std::uint64_t received, std::uint64_t total);

// A component's archive on its way into the work folder, fetched on a thread
// of its own so that it can arrive while the archive before it is being
// extracted: the extraction, not the network, then sets the pace. Only an
// archive whose download and digest checked out is ever extracted. One that
// is dropped unused (the install ended before its turn) is cancelled and
// leaves no archive behind.
class ArchiveDownload {
  public:
    // A core component's archive (its install_dir is checked too; the task
    // made the work folder) or a module's or extension's (the work folder is
    // made here, its failure being the download's).
    enum class Form { Core, Module };
    ArchiveDownload(const updater::ManifestComponent& component, const ComponentFetchOptions& options,
                    Form form);
    ~ArchiveDownload();
    ArchiveDownload(const ArchiveDownload&) = delete;
    ArchiveDownload& operator=(const ArchiveDownload&) = delete;

    // The archive's path in the work folder: a name of its own, made for
    // this download alone (the asset's name and a random tag), so that no
    // other download, not even one of the same asset, ever writes it. Empty
    // until the download has succeeded.
    const std::string& archive() const;
    // Bytes so far, for the progress reports.
    const std::shared_ptr<updater::DownloadProgress>& progress() const { return progress_; }
    // Waits for the download's end: nothing, or the failure's text without
    // prefix (a refused asset or folder, the client's or the download's text).
    Failure wait();
    // Extracts the archive, once wait() succeeded, into `target` through the
    // handle it was written and verified through (never reopened by name);
    // the handle is closed afterwards and the file stays for the caller to
    // delete or keep. Once only: a second call fails.
    Failure extract(std::string_view target, const updater::ExtractOptions& options);
    // Closes and deletes the archive (errors ignored).
    void discard();

  private:
    std::shared_ptr<updater::DownloadProgress> progress_;
    std::string asset_;
    std::optional<updater::VerifiedFile> verified_;
    std::optional<updater::http::Client> client_;
    Failure result_;
    bool waited_ = false;
    bool extracted_ = false;
    std::thread thread_;  // last: starts once everything above is set
};

// The archives of one install in the order it takes them, each fetched while
// the one before it is extracted, so that one download runs at a time.
class ArchivesAhead {
  public:
    explicit ArchivesAhead(const ComponentFetchOptions& options) : options_(options) {}
    // Adds the next archive the install takes (a component of the release in
    // use, which outlives this).
    void plan(const updater::ManifestComponent& component, ArchiveDownload::Form form);
    // The download of `component`: the one fetched ahead when it is that
    // archive, else one started now (a stale one is dropped).
    std::unique_ptr<ArchiveDownload> take(const updater::ManifestComponent& component,
                                          ArchiveDownload::Form form);
    // Starts the archive planned after the one last taken.
    void fetch_next();

    const ComponentFetchOptions& options() const { return options_; }

  private:
    ComponentFetchOptions options_;
    std::vector<std::pair<const updater::ManifestComponent*, ArchiveDownload::Form>> order_;
    std::size_t next_ = 0;  // in order_, after the archive last taken
    const updater::ManifestComponent* ahead_for_ = nullptr;
    std::unique_ptr<ArchiveDownload> ahead_;
};

// One pass of the install's core loop: emits "download" at `percent` and
// "extract" at `percent` + 3, downloads with progress reports, extracts into
// `install_dir` (or its `install_dir` sub-folder) without clearing it, and
// deletes the archive after a successful extraction. Returns nothing, or
// "Failed to download {key}: {}" / "Failed to extract {key}: {}". An archive
// whose extraction failed stays in the work folder.
Failure install_core_component(std::string_view key, const updater::ManifestComponent& component,
                               std::int32_t percent, std::string_view install_dir, shell::AppHandle& app,
                               const ComponentFetchOptions& options = {});
// The same with the archive taken from the install's archives, the next of
// which starts once this one checked out, before its extraction.
Failure install_core_component(std::string_view key, const updater::ManifestComponent& component,
                               std::int32_t percent, std::string_view install_dir, shell::AppHandle& app,
                               ArchivesAhead& archives);

// For game modules and extensions: downloads the archive, replaces `target`
// by a folder holding the archive's contents, and deletes the archive in
// every case after the download. Returns nothing or the failure's text.
Failure download_and_extract_component(const updater::ManifestComponent& component, std::string_view target,
                                       const ComponentFetchOptions& options = {});
// The same with the archive taken from the install's archives.
Failure download_and_extract_component(const updater::ManifestComponent& component, std::string_view target,
                                       ArchivesAhead& archives);

// Removes a module or extension folder before it is filled again, after the
// removal guard allowed it ("Refusing to remove {}: {}" otherwise): links are
// removed as links, never followed; a file in its place is an error. Nothing
// there is fine. Returns nothing or the failure's text.
Failure remove_module_target(std::string_view target);

}  // namespace installer
