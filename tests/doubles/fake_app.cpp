/*
 * Records what code under test emits, asks for and answers, and lets a test block until it
 * arrives. FakeApp and RecordingResponder each keep their records under a mutex and signal a
 * condition variable after adding one, which the timed waits sleep on. The readers return copies,
 * so a test can inspect them while other threads go on recording. make_call joins a responder to
 * an invocation, so that the test holds the end where the answer lands.
 */
#include "shell/fake_app.hpp"

#include <utility>

namespace shell::testing {

bool FakeApp::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
    }
    changed_.notify_all();
    return true;
}

std::optional<std::string> FakeApp::pick_folder(std::string_view title) {
    Picker picker;
    {
        std::lock_guard lock(mutex_);
        picker_titles_.emplace_back(title);
        // The picker is copied under the lock and called after it is released, so it may block or
        // call back into this object. The title is already recorded by then, and a test can see
        // the request while the picker is still running.
        picker = picker_;
    }
    changed_.notify_all();
    return picker ? picker(title) : std::nullopt;
}

bool FakeApp::set_window_title(std::string_view label, std::string_view title) {
    std::lock_guard lock(mutex_);
    // Labels are not checked for duplicates when added; the earliest window with the label is the
    // one renamed here and read by window_title.
    for (auto& [l, t] : windows_) {
        if (l == label) {
            t = title;
            return true;
        }
    }
    return false;
}

void FakeApp::set_picker(Picker picker) {
    std::lock_guard lock(mutex_);
    picker_ = std::move(picker);
}

void FakeApp::add_window(std::string label, std::string title) {
    std::lock_guard lock(mutex_);
    windows_.emplace_back(std::move(label), std::move(title));
}

std::vector<FakeApp::Event> FakeApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> FakeApp::picker_titles() const {
    std::lock_guard lock(mutex_);
    return picker_titles_;
}

std::optional<std::string> FakeApp::window_title(std::string_view label) const {
    std::lock_guard lock(mutex_);
    for (const auto& [l, t] : windows_)
        if (l == label)
            return t;
    return std::nullopt;
}

// The count is the total recorded, not the number of new events: after two events, waiting for one
// more takes 3. False means the timeout passed first.
bool FakeApp::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return events_.size() >= count; });
}

void RecordingResponder::resolve(std::string json_text) {
    add({true, std::move(json_text)});
}
void RecordingResponder::reject(std::string json_text) {
    add({false, std::move(json_text)});
}

void RecordingResponder::add(Answer answer) {
    {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(answer));
    }
    changed_.notify_all();
}

std::vector<RecordingResponder::Answer> RecordingResponder::answers() const {
    std::lock_guard lock(mutex_);
    return answers_;
}

std::optional<RecordingResponder::Answer> RecordingResponder::wait(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !answers_.empty(); }))
        return std::nullopt;
    // The answer is not removed, so a later wait returns the same first one at once; further
    // answers show up in answers().
    return answers_.front();
}

Call make_call(std::string command, std::variant<Json, Bytes> args, std::shared_ptr<AppHandle> app) {
    // The same responder goes to the test and into the Reply, which is how the test sees what the
    // command's handler answers.
    auto responder = std::make_shared<RecordingResponder>();
    return Call{responder, Invoke{std::move(command), std::move(args), Reply(responder), std::move(app)}};
}

}  // namespace shell::testing
