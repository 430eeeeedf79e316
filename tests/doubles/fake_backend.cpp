/*
 * Stands in for a window system by keeping windows in a map and writing each requested action as a
 * line of text, in order, for tests to compare. Actions on a window go through record, which
 * refuses a window that is unknown or closed. Dialogs and opened addresses are logged without that
 * check and answered from values the test sets. Plain queries such as facts leave no line. One
 * mutex guards the map and the log.
 */
#include "shell/fake_backend.hpp"

#include <utility>

namespace shell::testing {

FakeBackend::Window& FakeBackend::add_window(std::string label, std::string address) {
    std::lock_guard lock(mutex_);
    // Adding a known label reuses its entry and replaces only the address; other state, such as
    // being closed, stays as it was.
    Window& w = windows_[std::move(label)];
    w.address = std::move(address);
    return w;
}

FakeBackend::Window& FakeBackend::window(std::string_view label) {
    std::lock_guard lock(mutex_);
    // The label must have been added before. Closed windows are found too, since this does not go
    // through find.
    return windows_.find(label)->second;
}

std::vector<std::string> FakeBackend::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void FakeBackend::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// The caller must hold mutex_, as find takes no lock and returns a pointer into the map. A closed
// window counts as missing although its entry remains.
FakeBackend::Window* FakeBackend::find(std::string_view label) {
    auto it = windows_.find(label);
    return it == windows_.end() || !it->second.open ? nullptr : &it->second;
}

// Records a primitive for a window; false (and nothing recorded) when the
// window is not open.
bool FakeBackend::record(std::string_view label, std::string line) {
    std::lock_guard lock(mutex_);
    if (!find(label))
        return false;
    calls_.push_back(std::move(line));
    return true;
}

void FakeBackend::post(std::function<void()> task) {
    // Runs the task on the calling thread before returning, so its effects are visible at once. No
    // lock is held, which lets the task call the other methods.
    task();
}

bool FakeBackend::is_open(std::string_view label) {
    std::lock_guard lock(mutex_);
    return find(label) != nullptr;
}

bool FakeBackend::show(std::string_view label) {
    return record(label, "show " + std::string(label));
}
bool FakeBackend::hide(std::string_view label) {
    return record(label, "hide " + std::string(label));
}
bool FakeBackend::minimize(std::string_view label) {
    return record(label, "minimize " + std::string(label));
}
bool FakeBackend::close(std::string_view label) {
    // record locks mutex_ itself, so the lock below is taken only after it returns; taking it
    // first would lock it twice on one thread.
    if (!record(label, "close " + std::string(label)))
        return false;
    std::lock_guard lock(mutex_);
    // The entry is kept and only marked closed, so references handed out earlier stay valid. A
    // second close then returns false and logs nothing.
    windows_.find(label)->second.open = false;
    return true;
}
bool FakeBackend::set_closable(std::string_view label, bool closable) {
    // The line carries the new state, as in "set_closable main false".
    return record(label, "set_closable " + std::string(label) + (closable ? " true" : " false"));
}
bool FakeBackend::set_title(std::string_view label, std::string_view title) {
    if (!record(label, "set_title " + std::string(label) + " " + std::string(title)))
        return false;
    std::lock_guard lock(mutex_);
    // Stored as well as logged, so a later facts call reports the new title.
    windows_.find(label)->second.facts.title = title;
    return true;
}
bool FakeBackend::toggle_maximize(std::string_view label) {
    return record(label, "toggle_maximize " + std::string(label));
}
bool FakeBackend::start_drag(std::string_view label) {
    return record(label, "start_drag " + std::string(label));
}

std::optional<WindowFacts> FakeBackend::facts(std::string_view label) {
    std::lock_guard lock(mutex_);
    const Window* w = find(label);
    // Returns a copy made under the lock, so the caller keeps no pointer into the map.
    return w ? std::optional<WindowFacts>(w->facts) : std::nullopt;
}

std::string FakeBackend::page_address(std::string_view label) {
    std::lock_guard lock(mutex_);
    const Window* w = find(label);
    // An empty string can mean either a window that is not open or one whose address is empty.
    return w ? w->address : std::string();
}

void FakeBackend::run_script(std::string_view label, std::string_view script) {
    // The result is dropped, so a script for a window that is not open leaves no line and no
    // error.
    record(label, "run_script " + std::string(label) + " " + std::string(script));
}

std::optional<std::string> FakeBackend::pick(std::string_view title, bool folder) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("pick " + std::string(title) + (folder ? " folder" : " file"));
    }
    // Called outside the lock, so the test's picker may use this backend itself. Without a picker
    // the answer is nullopt, as for a cancelled dialog.
    return picker ? picker(title, folder) : std::nullopt;
}

bool FakeBackend::message_box(std::string_view label, std::string_view text, bool with_cancel) {
    std::lock_guard lock(mutex_);
    // Logged even when no window has this label; the suffix records which buttons were asked for.
    calls_.push_back("message_box " + std::string(label) + " " + std::string(text) +
                     (with_cancel ? " ok/cancel" : " ok"));
    return message_box_answer;
}

std::optional<std::string> FakeBackend::open_address(std::string_view address) {
    std::lock_guard lock(mutex_);
    calls_.push_back("open " + std::string(address));
    return open_failure;
}

}  // namespace shell::testing
