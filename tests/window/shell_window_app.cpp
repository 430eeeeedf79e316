// A small program around the real window shell for the window tests: it
// serves the files of a folder at the program's origin and answers a few test
// commands, so the tests drive the shell itself (bridge, events, rejections,
// navigation, closing during a task) without the installer.
//
//   shell_window_app --pages <folder> [--start <page>] [--title <text>]
//                    [--fallback <seconds>] [--automation]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>

#include "shell/app.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/task_pool.hpp"

namespace {

// An empty optional means the file could not be opened; a file that opens but holds nothing comes
// back as an empty Bytes value. The asset callback in main relies on that difference to tell a
// missing page from an empty one.
std::optional<shell::Bytes> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return shell::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns false for a command outside the set and leaves the invoke untouched. True means the
// command was taken, not that it finished: the answer goes out later through in.reply, from the
// spawned task.
bool handle(shell::Invoke& invoke) {
    static const std::set<std::string> kCommands{"echo", "fail", "sleep", "emit", "pick", "retitle"};
    if (!kCommands.count(invoke.command))
        return false;
    // The caller's reference may not outlive this call, so the request is moved into shared
    // ownership and the task's copy of the pointer keeps it alive. The name check has to come
    // first, because after the move invoke.command can no longer be relied on.
    auto call = std::make_shared<shell::Invoke>(std::move(invoke));
    shell::runtime().spawn([call] {
        shell::Invoke& in = *call;
        try {
            if (in.command == "echo") {
                // std::get throws when the arguments do not hold Json, and the catch below turns
                // that into an error reply.
                in.reply.ok(std::get<shell::Json>(in.args));
            } else if (in.command == "fail") {
                in.reply.error(in.arg<std::string>("text"));
            } else if (in.command == "sleep") {
                // The duration arrives as text: "250" sleeps 250 ms, while "abc" makes std::stoi
                // throw and the caller gets an error reply instead of "slept".
                const auto ms = std::stoi(in.arg<std::string>("ms"));
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                in.reply.ok("slept");
            } else if (in.command == "emit") {
                in.app->emit(in.arg<std::string>("event"), in.arg<std::string>("payload"));
                in.reply.ok(nullptr);
            } else if (in.command == "pick") {
                auto chosen = in.app->pick_folder("Select install directory");
                // When no folder comes back, the reply is still ok and carries a
                // default-constructed Json, so the page has to look at the value to notice it.
                in.reply.ok(chosen ? shell::Json(*chosen) : shell::Json());
            } else if (in.command == "retitle") {
                in.reply.ok(
                    in.app->set_window_title(in.arg<std::string>("label"), in.arg<std::string>("title")));
            }
        } catch (const std::exception& e) {
            in.reply.error(e.what());
        }
    });
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::string pages = ".";
    shell::WindowSettings window;
    window.title = "Shell Test Window";
    window.width = 750;
    window.height = 520;
    window.centered = true;
    window.resizable = false;
    window.visible = false;
    window.decorations = false;
    window.has_background = true;
    window.background[0] = 245;
    window.background[1] = 246;
    window.background[2] = 250;
    shell::AppConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Guards every argv[++i] below. An option that needs a value but stands last matches no
        // branch and is ignored, as are unknown options. The value is taken unread, so "--title
        // --automation" sets the title to "--automation" and leaves automation unset.
        const bool more = i + 1 < argc;
        if (a == "--pages" && more)
            pages = argv[++i];
        else if (a == "--start" && more)
            window.start_page = argv[++i];
        else if (a == "--title" && more)
            window.title = argv[++i];
        else if (a == "--fallback" && more)
            config.fallback_show_seconds = std::stod(argv[++i]);
        else if (a == "--automation")
            config.allow_automation = true;
    }
    // push_back copies the settings, so this must follow the parsing loop; later changes to window
    // would not reach config.
    config.windows.push_back(window);
    // The folder is captured by value, so the callback does not depend on main's local variable.
    config.assets = [pages](std::string_view key) -> std::optional<shell::Asset> {
        // Refuses two dots in a row anywhere in the key, which rules out parent-folder steps but
        // also a plain name such as "/a..b.js".
        if (key.find("..") != std::string_view::npos)
            return std::nullopt;
        // No separator is added, so the key must bring its own leading slash: "ui" and
        // "/index.html" give "ui/index.html".
        auto data = read_file(pages + std::string(key));
        if (!data)
            return std::nullopt;
        return shell::Asset{std::move(*data), ""};
    };
    config.content_security_policy = "default-src 'self'; style-src 'self' 'unsafe-inline'";
    config.permissions = [](std::string_view key, std::string_view label, std::string_view origin) {
        // The transparent std::less<> lets count take the string_view directly, without building a
        // std::string for each lookup.
        static const std::set<std::string, std::less<>> kAllowed{"plugin:window|show",
                                                                 "plugin:window|hide",
                                                                 "plugin:window|minimize",
                                                                 "plugin:window|close",
                                                                 "plugin:window|set_closable",
                                                                 "plugin:window|title",
                                                                 "plugin:window|inner_size",
                                                                 "plugin:window|is_visible",
                                                                 "plugin:window|is_decorated",
                                                                 "plugin:window|is_resizable",
                                                                 "plugin:window|internal_toggle_maximize",
                                                                 "plugin:event|listen",
                                                                 "plugin:event|unlisten",
                                                                 "plugin:event|emit",
                                                                 "plugin:dialog|open",
                                                                 "plugin:shell|open"};
        // All three conditions must hold, and the key must match an entry exactly; a listed
        // command is still refused for another window label or origin.
        return label == "main" && origin == "tovrane://localhost" && kAllowed.count(key) > 0;
    };

    auto builder = shell::make_gtk_builder();
    builder->plugin(shell::Plugin::Opener);
    builder->plugin(shell::Plugin::Dialog);
    builder->invoke_handler(handle);
    try {
        return builder->run(std::move(config));
    } catch (const shell::ShellError& e) {
        std::fprintf(stderr, "shell_window_app: %s\n", e.what());
        // A ShellError ends the program with 101 and its text on stderr; otherwise the exit code
        // is whatever run returned.
        return 101;
    }
}
