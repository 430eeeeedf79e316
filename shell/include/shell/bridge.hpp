#pragma once
// The part of the shell that is the same on every platform: it reads the
// page's calls, admits them only from the program's own pages and past the
// permission check, runs the shell's plugin commands, hands the program's
// own commands to its handler, sends events to the pages and decides what
// the window may load and what is served at the program's origin. A platform
// brings only the window primitives below (its `Backend`), so everything
// here is tested without a display.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.hpp"
#include "shell/command.hpp"

namespace shell {

// What a window reports about itself for the page's window queries.
struct WindowFacts {
    std::string title;
    bool visible = false;
    bool decorated = true;
    bool resizable = true;
    int scale_factor = 1;
    int width = 0;  // inner size in logical pixels
    int height = 0;
};

// The window layer of one platform. Every call but `post` and
// `on_window_thread` is made on the window thread; windows are named by
// their label, and a call for a label that has no open window answers false
// (or nothing) and does nothing.
class Backend {
  public:
    virtual ~Backend() = default;

    // Runs `task` on the window thread, later, in the order posted.
    virtual void post(std::function<void()> task) = 0;
    virtual bool on_window_thread() const = 0;

    virtual bool is_open(std::string_view label) = 0;
    virtual bool show(std::string_view label) = 0;
    virtual bool hide(std::string_view label) = 0;
    virtual bool minimize(std::string_view label) = 0;
    // May end the process when it closes the last window.
    virtual bool close(std::string_view label) = 0;
    virtual bool set_closable(std::string_view label, bool closable) = 0;
    virtual bool set_title(std::string_view label, std::string_view title) = 0;
    // Maximizes or restores a resizable window; a fixed-size one stays.
    virtual bool toggle_maximize(std::string_view label) = 0;
    // Starts moving the window with the pointer press that is down, if any.
    virtual bool start_drag(std::string_view label) = 0;
    virtual std::optional<WindowFacts> facts(std::string_view label) = 0;

    // The address of the page the window shows; empty when none.
    virtual std::string page_address(std::string_view label) = 0;
    // Runs a script in the window's page, answer ignored.
    virtual void run_script(std::string_view label, std::string_view script) = 0;

    // The system's file picker, blocking until it closes: the chosen folder
    // (or file) as a Windows path, nothing when cancelled.
    virtual std::optional<std::string> pick(std::string_view title, bool folder) = 0;
    // A modal message box over the window: true when it was confirmed (OK).
    virtual bool message_box(std::string_view label, std::string_view text, bool with_cancel) = 0;
    // Hands an address to the system's opener: the failure's text, or
    // nothing once it is on its way.
    virtual std::optional<std::string> open_address(std::string_view address) = 0;
};

class Bridge {
  public:
    explicit Bridge(Backend& backend);
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // What start-up registers (the builder's side).
    void plugin(Plugin plugin);
    void manage(std::string name, std::shared_ptr<const void> value);
    void setup(SetupHook hook);
    void invoke_handler(Handler handler);

    // Takes the configuration before the windows are created.
    void configure(AppConfig config);
    const AppConfig& config() const { return config_; }
    // Runs the setup hook once; a failure is logged, never thrown.
    void run_setup();
    // The handle commands and background tasks hold; safe from any thread.
    std::shared_ptr<AppHandle> app() const { return app_; }

    // The script put into every page of the program's origin in window
    // `label`, at document start: the shell's interface, then the
    // configured page scripts in their order.
    std::string page_script(std::string_view label) const;

    // One message from the page of window `label`, on the window thread. The
    // responder gets exactly one answer.
    void on_message(std::string_view label, std::string_view text, std::shared_ptr<Responder> responder);

    // A request for `address` (path `path`): the asset with the headers to
    // send, or nothing when the address is not served.
    struct Response {
        Asset asset;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    std::optional<Response> serve(std::string_view address, std::string_view path) const;
    // Whether a window may navigate to `address`: only the program's own
    // pages (and the empty page); anything else is refused and logged.
    bool may_load(std::string_view address) const;
    // A link opened in a new window never becomes one: an address meant for
    // the system's opener goes there when the user asked for it.
    void open_new_window(std::string_view address, bool user_gesture);

    // From any thread: the event to every own page; a window title.
    void emit(std::string event, std::string payload_json);
    std::optional<std::string> pick_folder(std::string_view title);
    bool set_window_title(std::string_view label, std::string_view title);

  private:
    template <class F>
    auto on_window_thread(F fn) -> decltype(fn());
    void emit_now(const std::string& event, const std::string& payload_json);
    void run_plugin(std::string_view caller, const std::string& command, const Json& args, Reply& reply);
    void run_window_command(std::string_view caller, const std::string& command, std::string_view op,
                            const Json& args, Reply& reply);

    Backend& backend_;
    bool opener_ = false;
    bool dialog_ = false;
    std::vector<std::pair<std::string, std::shared_ptr<const void>>> managed_;
    SetupHook setup_;
    Handler handler_;
    AppConfig config_;
    std::shared_ptr<AppHandle> app_;
};

}  // namespace shell
