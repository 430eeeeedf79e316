#pragma once
// A window layer for the shell's bridge in tests: windows that exist only as
// records (label, page address, facts), every primitive written to a log in
// the order called, dialogs and the opener answered by the test. Posted work
// runs at once, so a test sees its effect when the call returns.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"

namespace shell::testing {

class FakeBackend : public Backend {
  public:
    struct Window {
        std::string address = "tovrane://localhost/index.html";
        bool open = true;
        WindowFacts facts;
    };

    // A window with this label, showing `address`.
    Window& add_window(std::string label, std::string address = "tovrane://localhost/index.html");
    Window& window(std::string_view label);
    // What the primitives were asked, one line each ("show main", "run_script main <script>").
    std::vector<std::string> calls() const;
    void clear_calls();
    // Whether calls come from the window thread (default yes).
    void set_window_thread(bool on_window_thread) { window_thread_ = on_window_thread; }
    // Answers of the picker (default: cancelled), the message box (default
    // false) and the opener (default: opened).
    std::function<std::optional<std::string>(std::string_view title, bool folder)> picker;
    bool message_box_answer = false;
    std::optional<std::string> open_failure;

    void post(std::function<void()> task) override;
    bool on_window_thread() const override { return window_thread_; }
    bool is_open(std::string_view label) override;
    bool show(std::string_view label) override;
    bool hide(std::string_view label) override;
    bool minimize(std::string_view label) override;
    bool close(std::string_view label) override;
    bool set_closable(std::string_view label, bool closable) override;
    bool set_title(std::string_view label, std::string_view title) override;
    bool toggle_maximize(std::string_view label) override;
    bool start_drag(std::string_view label) override;
    std::optional<WindowFacts> facts(std::string_view label) override;
    std::string page_address(std::string_view label) override;
    void run_script(std::string_view label, std::string_view script) override;
    std::optional<std::string> pick(std::string_view title, bool folder) override;
    bool message_box(std::string_view label, std::string_view text, bool with_cancel) override;
    std::optional<std::string> open_address(std::string_view address) override;

  private:
    bool record(std::string_view label, std::string line);
    Window* find(std::string_view label);

    mutable std::mutex mutex_;
    std::map<std::string, Window, std::less<>> windows_;
    std::vector<std::string> calls_;
    bool window_thread_ = true;
};

}  // namespace shell::testing
