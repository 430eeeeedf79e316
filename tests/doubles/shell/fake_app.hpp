#pragma once
// Stand-ins for the web-view shell in tests: an application handle that
// records what commands do with it, and a responder that records answers.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.hpp"

namespace shell::testing {

class FakeApp : public AppHandle {
  public:
    struct Event {
        std::string name;
        std::string payload;
    };
    using Picker = std::function<std::optional<std::string>(std::string_view title)>;

    bool emit(std::string_view event, std::string payload_json) override;
    std::optional<std::string> pick_folder(std::string_view title) override;
    bool set_window_title(std::string_view label, std::string_view title) override;

    // What the picker answers (default: cancelled). The function may block.
    void set_picker(Picker picker);
    // Windows that exist, by label; set_window_title fails for any other.
    void add_window(std::string label, std::string title);

    std::vector<Event> events() const;
    std::vector<std::string> picker_titles() const;
    std::optional<std::string> window_title(std::string_view label) const;
    // Waits until `count` events were emitted; false on time-out.
    bool wait_for_events(std::size_t count, std::chrono::milliseconds timeout) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Event> events_;
    std::vector<std::string> picker_titles_;
    std::vector<std::pair<std::string, std::string>> windows_;
    Picker picker_;
};

// Records every answer of one call (a correct caller sends exactly one).
class RecordingResponder : public Responder {
  public:
    struct Answer {
        bool ok;
        std::string json;  // the JSON text sent
    };
    void resolve(std::string json_text) override;
    void reject(std::string json_text) override;

    std::vector<Answer> answers() const;
    // Waits for the first answer; nothing on time-out (a ceiling for a busy
    // machine, not a budget).
    std::optional<Answer> wait(std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;

  private:
    void add(Answer answer);
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Answer> answers_;
};

// One recorded call: the invoke to hand to a handler and its recorder.
struct Call {
    std::shared_ptr<RecordingResponder> responder;
    Invoke invoke;
};
Call make_call(std::string command, std::variant<Json, Bytes> args = Json(),
               std::shared_ptr<AppHandle> app = nullptr);

}  // namespace shell::testing
