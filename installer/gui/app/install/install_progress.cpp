/*
 * Builds progress records and sends them to the app as events; error records are also stored in
 * the shared state, while problems that do not stop the install gather in a mutex-guarded list
 * until taken.
 */
#include "installer/install/install_progress.hpp"

#include "host/log.hpp"

namespace installer {

bool emit_install_progress(shell::AppHandle& app, const InstallProgress& progress) {
    return app.emit(kInstallProgressEvent, progress_event_json(progress));
}

void emit_install_step(shell::AppHandle& app, std::string_view step, std::string_view message,
                       std::int32_t percent) {
    InstallProgress p;
    p.step = std::string(step);
    p.message = std::string(message);
    p.percent = percent;
    // Only sent, not stored: the shared state keeps its earlier progress.
    emit_install_progress(app, p);
}

InstallProgress install_error_progress(std::string_view text) {
    InstallProgress p;
    p.step = "error";
    p.message = std::string(text);
    p.percent = 0;
    p.error = std::string(text);
    return p;
}

void store_install_progress(StateLock& state, const InstallProgress& progress) {
    // Copied before the write lock is taken, so only a move happens under it.
    InstallProgress copy = progress;
    auto guard = state.write();
    guard->progress = std::move(copy);
}

void report_install_error(shell::AppHandle& app, StateLock& state, std::string_view text) {
    const InstallProgress record = install_error_progress(text);
    // Stored first, so whoever reads the state on receiving the event finds this error.
    store_install_progress(state, record);
    emit_install_progress(app, record);
}

void ProblemList::append(std::string text) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(text));
}

std::vector<std::string> ProblemList::take() {
    std::lock_guard lock(mutex_);
    // Leaves the list empty, so a second take returns only what was appended since.
    return std::exchange(texts_, {});
}

void record_install_problem(ProblemList& problems, std::string text) {
    host::log::write(host::log::Level::Warn, text);
    problems.append(std::move(text));
}

}  // namespace installer
