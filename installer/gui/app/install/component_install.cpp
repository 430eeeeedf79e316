#include "installer/install/component_install.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "installer/install/install_progress.hpp"
#include "installer/model/version.hpp"
#include "installer/suite/removal.hpp"
#include "updater/download.hpp"
#include "updater/extract.hpp"
#include "updater/http_client.hpp"

namespace installer {
namespace {

// Sends a byte-progress report every interval until stopped or until the
// progress record breaks. Stopping wakes it at once.
class Reporter {
  public:
    Reporter(shell::AppHandle& app, std::string key, std::string asset, std::int32_t percent,
             std::shared_ptr<updater::DownloadProgress> progress, std::chrono::milliseconds interval)
        : app_(app),
          key_(std::move(key)),
          asset_(std::move(asset)),
          percent_(percent),
          progress_(std::move(progress)),
          interval_(interval),
          thread_([this] { run(); }) {}
    ~Reporter() {
        {
            std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

  private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (wake_.wait_for(lock, interval_, [this] { return stopped_; }))
                return;
            const auto counts = progress_->read();
            if (!counts)
                return;
            emit_install_progress(app_,
                                  download_report(key_, asset_, percent_, counts->received, counts->total));
        }
    }

    shell::AppHandle& app_;
    std::string key_;
    std::string asset_;
    std::int32_t percent_;
    std::shared_ptr<updater::DownloadProgress> progress_;
    std::chrono::milliseconds interval_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;  // last: starts once everything above is set
};

// The component's archive name and folder, refused when they would lead
// outside the work folder or the install folder: the manifest is signed,
// but a mistake in it must not write elsewhere.
Failure check_asset(const updater::ManifestComponent& c) {
    if (!updater::is_plain_file_name(c.asset))
        return fmt::format("unsafe asset file name in manifest: {}", c.asset);
    return std::nullopt;
}

bool is_install_root(const std::optional<std::string>& dir) {
    return !dir || dir->empty() || *dir == ".";
}

// The download client of one component. Returns the client's error text
// when it cannot be built.
std::variant<updater::http::Client, std::string> make_client(const ComponentFetchOptions& options) {
    try {
        updater::http::ClientOptions o;
        o.user_agent = std::string(kInstallerUserAgent);
        o.stall_timeout = options.stall_timeout;
        o.stall_rate = options.stall_rate;
        o.extra_ca_pem = options.extra_ca_pem;
        return updater::http::Client(std::move(o));
    } catch (const updater::http::Error& e) {
        return e.message();
    }
}

// Downloads the component's archive into a file of its own in the work
// folder. Returns the verified file, or the failure's text without prefix.
std::variant<updater::VerifiedFile, std::string> fetch_archive(
    const updater::http::Client& client, const updater::ManifestComponent& c,
    const std::shared_ptr<updater::DownloadProgress>& progress, std::uint64_t unsigned_size_limit) {
    // The digest is always passed, also when empty: the download then
    // refuses it before any request.
    // The signed size, or without one the limit, bounds what the server may
    // write into the work folder.
    auto result =
        updater::download_verified_new_file(client, c.url, work_dir(), c.asset, std::string_view(c.sha256),
                                            progress, c.size_bytes, unsigned_size_limit);
    if (auto* error = std::get_if<updater::DownloadError>(&result))
        return error->message();
    return std::move(std::get<updater::VerifiedFile>(result));
}

}  // namespace

bool is_plain_relative_folder(std::string_view dir) {
    if (!updater::is_safe_entry_name(dir))
        return false;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = start;
        while (end < dir.size() && !host::winpath::is_separator(dir[end])) ++end;
        const std::string_view component = dir.substr(start, end - start);
        if (component.empty() || component == "." || component == "..")
            return false;
        if (end == dir.size())
            return true;
        start = end + 1;
    }
}

std::string work_dir() {
    return host::winpath::join(host::fs::temp_dir(), kWorkDirName);
}

void prepare_work_dir() {
    try {
        host::fs::create_dirs(work_dir());
    } catch (const host::OsError&) {
    }
}

std::string download_report_message(std::string_view key, std::uint64_t received, std::uint64_t total) {
    constexpr double kMiB = 1048576.0;
    if (total == 0)
        return fmt::format("Downloading {} \u2014 {:.1f} MB", key, static_cast<double>(received) / kMiB);
    return fmt::format("Downloading {} \u2014 {:.1f}/{:.1f} MB ({}%)", key,
                       static_cast<double>(received) / kMiB, static_cast<double>(total) / kMiB,
                       received * 100 / total);
}

InstallProgress download_report(std::string_view key, std::string_view asset, std::int32_t percent,
                                std::uint64_t received, std::uint64_t total) {
    InstallProgress p;
    p.step = "download";
    p.message = download_report_message(key, received, total);
    p.percent = percent;
    p.download_file = std::string(asset);
    p.download_received = received;
    if (total != 0)
        p.download_total = total;
    return p;
}

ArchiveDownload::ArchiveDownload(const updater::ManifestComponent& c, const ComponentFetchOptions& options,
                                 Form form)
    : progress_(std::make_shared<updater::DownloadProgress>()) {
    Failure refused;
    if (form == Form::Module) {
        try {
            host::fs::create_dirs(work_dir());
        } catch (const host::OsError& e) {
            refused = std::string(e.what());
        }
    }
    if (!refused)
        refused = check_asset(c);
    if (!refused && form == Form::Core && !is_install_root(c.install_dir) &&
        !is_plain_relative_folder(*c.install_dir))
        refused = fmt::format("unsafe install_dir in manifest: {}", *c.install_dir);
    if (refused) {
        result_ = std::move(refused);
        return;
    }
    asset_ = c.asset;
    // Built here rather than on the thread, so that the reports, which start
    // with the download step, never count the client's set-up as download.
    auto client = make_client(options);
    if (auto* error = std::get_if<std::string>(&client)) {
        result_ = std::move(*error);
        return;
    }
    client_.emplace(std::move(std::get<updater::http::Client>(client)));
    thread_ = std::thread([this, c, limit = options.unsigned_size_limit] {
        try {
            auto fetched = fetch_archive(*client_, c, progress_, limit);
            if (auto* error = std::get_if<std::string>(&fetched))
                result_ = std::move(*error);
            else
                verified_.emplace(std::move(std::get<updater::VerifiedFile>(fetched)));
        } catch (const std::exception& e) {
            result_ = std::string(e.what());
        }
    });
}

ArchiveDownload::~ArchiveDownload() {
    if (thread_.joinable()) {
        progress_->cancel();
        thread_.join();
    }
    if (!verified_)
        return;
    // Closed before anything is deleted: on Windows the open handle keeps
    // the file from being removed.
    std::string path = std::move(verified_->path);
    verified_.reset();
    // A download that completed before it was dropped still leaves nothing.
    if (!waited_)
        (void)host::fs::remove_if_present(path);
}

void ArchiveDownload::discard() {
    if (!verified_)
        return;
    std::string path = std::move(verified_->path);
    verified_.reset();
    (void)host::fs::remove_if_present(path);
}

const std::string& ArchiveDownload::archive() const {
    static const std::string none;
    return verified_ ? verified_->path : none;
}

Failure ArchiveDownload::wait() {
    if (thread_.joinable())
        thread_.join();
    waited_ = true;
    return result_;
}

Failure ArchiveDownload::extract(std::string_view target, const updater::ExtractOptions& options) {
    if (!verified_ || !waited_ || extracted_)
        return std::string("the archive is not there to extract");
    extracted_ = true;
    return Failure(updater::extract_zip(std::move(verified_->file), verified_->path, target, options));
}

void ArchivesAhead::plan(const updater::ManifestComponent& c, ArchiveDownload::Form form) {
    order_.emplace_back(&c, form);
}

std::unique_ptr<ArchiveDownload> ArchivesAhead::take(const updater::ManifestComponent& c,
                                                     ArchiveDownload::Form form) {
    // The plan is followed from where it stands; a component taken out of
    // turn (or twice) simply gets no head start.
    for (std::size_t i = next_; i < order_.size(); ++i) {
        if (order_[i].first == &c) {
            next_ = i + 1;
            break;
        }
    }
    if (ahead_ && ahead_for_ == &c) {
        ahead_for_ = nullptr;
        return std::move(ahead_);
    }
    ahead_.reset();
    ahead_for_ = nullptr;
    return std::make_unique<ArchiveDownload>(c, options_, form);
}

void ArchivesAhead::fetch_next() {
    ahead_.reset();
    ahead_for_ = nullptr;
    if (next_ >= order_.size())
        return;
    const auto& [component, form] = order_[next_];
    ahead_ = std::make_unique<ArchiveDownload>(*component, options_, form);
    ahead_for_ = component;
}

Failure install_core_component(std::string_view key, const updater::ManifestComponent& c,
                               std::int32_t percent, std::string_view install_dir, shell::AppHandle& app,
                               const ComponentFetchOptions& options) {
    ArchivesAhead archives(options);
    return install_core_component(key, c, percent, install_dir, app, archives);
}

Failure install_core_component(std::string_view key, const updater::ManifestComponent& c,
                               std::int32_t percent, std::string_view install_dir, shell::AppHandle& app,
                               ArchivesAhead& archives) {
    emit_install_step(app, "download", fmt::format("Downloading {}...", key), percent);
    const std::unique_ptr<ArchiveDownload> download = archives.take(c, ArchiveDownload::Form::Core);
    Failure downloaded;
    {
        // Reports from now on: a download that was already done by the time
        // its step came sends none.
        Reporter reporter(app, std::string(key), c.asset, percent, download->progress(),
                          archives.options().report_interval);
        downloaded = download->wait();
    }
    if (downloaded)
        return fmt::format("Failed to download {}: {}", key, downloaded.text());
    archives.fetch_next();

    emit_install_step(app, "extract", fmt::format("Extracting {}...", key), percent + 3);
    const std::string target = is_install_root(c.install_dir)
                                   ? std::string(install_dir)
                                   : host::winpath::join(install_dir, *c.install_dir);
    Failure error;
    try {
        host::fs::create_dirs(target);
        error = download->extract(target, archives.options().extract);
    } catch (const host::OsError& e) {
        error = e.what();
    }
    if (error)
        return fmt::format("Failed to extract {}: {}", key, error.text());
    download->discard();
    return std::nullopt;
}

Failure download_and_extract_component(const updater::ManifestComponent& c, std::string_view target,
                                       const ComponentFetchOptions& options) {
    ArchivesAhead archives(options);
    return download_and_extract_component(c, target, archives);
}

Failure download_and_extract_component(const updater::ManifestComponent& c, std::string_view target,
                                       ArchivesAhead& archives) {
    const std::unique_ptr<ArchiveDownload> download = archives.take(c, ArchiveDownload::Form::Module);
    if (auto error = download->wait())
        return error;
    archives.fetch_next();

    Failure error = remove_module_target(target);
    if (!error) {
        try {
            host::fs::create_dirs(target);
            error = download->extract(target, archives.options().extract);
        } catch (const host::OsError& e) {
            error = e.what();
        }
    }
    download->discard();
    return error;
}

Failure remove_module_target(std::string_view target) {
    using host::fs::FileType;
    const FileType type = host::fs::type_of(target, false);
    if (type == FileType::None)
        return std::nullopt;
    if (type != FileType::Directory && type != FileType::Symlink)
        return host::OsError(host::ErrorKind::NotAFolder).what();
    // A module id or extension folder from the manifest must never take the
    // data folder's parents, the profile or a system folder with it.
    if (auto reason = check_removal_allowed(target))
        return fmt::format("Refusing to remove {}: {}", target, reason.text());
    try {
        host::fs::remove_tree(target);
    } catch (const host::OsError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace installer
