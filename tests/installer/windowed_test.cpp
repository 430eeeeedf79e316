/*
 * Runs the installer's windowed start-up, its folder detection and its folder and launch commands
 * without opening a real window. run_windowed works through replaceable parts: StartUp fills them
 * with lambdas that append to one log, and the RecordingBuilder it hands out appends to the same
 * log, so a single list shows the order of steps from both. The command handler caught that way is
 * then called directly, while the browse and launch tests send their commands through
 * CommandHarness. The launch tests start real shell scripts below a temporary host's drive_c,
 * which stands for C:, and learn the outcome from marker files and from /proc.
 */
#include "installer/startup/windowed.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "command_harness.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/native.hpp"
#include "installer/context/shell_config.hpp"
#include "installer/model/layout.hpp"

namespace {

using shell::Json;
using test_support::CommandHarness;
using test_support::err;
using test_support::ok;

// A shell builder that records what start-up does with it, in order.
class RecordingBuilder : public shell::Builder {
  public:
    // The log is held by reference because the builder is handed over to run_windowed; the list
    // stays with the test and can still be read once the builder is gone.
    explicit RecordingBuilder(std::vector<std::string>& log) : log_(log) {}
    void plugin(shell::Plugin p) override {
        log_.push_back(p == shell::Plugin::Opener ? "plugin shell" : "plugin dialog");
    }
    void manage(std::string name, std::shared_ptr<const void> value) override {
        // The name is read here before the next line moves it away, so these two lines cannot
        // change places.
        log_.push_back("manage " + name);
        managed.emplace_back(std::move(name), std::move(value));
    }
    void setup(shell::SetupHook hook) override {
        log_.push_back("setup hook");
        this->hook = std::move(hook);
    }
    void invoke_handler(shell::Handler h) override {
        log_.push_back("command handler");
        handler = std::move(h);
    }
    // Returns at once instead of running an event loop, so run_windowed comes back to the test;
    // run_result is the exit code it is given, 0 unless a test sets another.
    int run(shell::AppConfig config) override {
        log_.push_back("run");
        ran_with = std::move(config);
        return run_result;
    }

    std::vector<std::pair<std::string, std::shared_ptr<const void>>> managed;
    shell::SetupHook hook;
    shell::Handler handler;
    shell::AppConfig ran_with;
    int run_result = 0;

  private:
    std::vector<std::string>& log_;
};

// The lambdas in parts capture this, so a StartUp must stay where it was built and outlive the
// run_windowed call. The log has no lock although the context lambda writes to it from another
// thread: the steps have to follow one another, as StepsInOrder expects.
struct StartUp {
    std::vector<std::string> log;
    std::thread::id context_thread;
    installer::WindowedParts parts;

    explicit StartUp(std::optional<std::string> detected = std::nullopt) {
        parts.init_logging = [this]() -> std::optional<int> {
            log.push_back("logging");
            return std::nullopt;
        };
        parts.make_builder = [this] {
            log.push_back("builder");
            return std::make_unique<RecordingBuilder>(log);
        };
        // detected is copied into the lambda because the constructor's parameter is gone by the
        // time run_windowed asks for the folder.
        parts.resolve_install_dir = [this, detected] {
            log.push_back("resolve install dir");
            return detected;
        };
        parts.build_context = [this] {
            log.push_back("context");
            context_thread = std::this_thread::get_id();
            return installer::build_shell_config();
        };
    }
};

// Start-up order: logging and state first, then the shell set-up in its
// order, the context on a thread of its own, then the window.
TEST(WindowedStartUp, StepsInOrder) {
    fixtures::TempHost host;
    for (bool uninstall : {false, true}) {
        StartUp s("C:\\Games\\Tovrane");
        EXPECT_EQ(installer::run_windowed({uninstall, false}, s.parts), 0);
        // Only the uninstaller looks for its install folder, and it does so before the builder
        // exists: logging, resolve install dir, builder. Install mode goes from logging straight
        // to builder, and the rest is the same for both.
        std::vector<std::string> expected{"logging"};
        if (uninstall)
            expected.push_back("resolve install dir");
        for (const char* step : {"builder", "plugin shell", "plugin dialog", "manage InstallerState",
                                 "manage AppMode", "setup hook", "command handler", "context", "run"})
            expected.push_back(step);
        EXPECT_EQ(s.log, expected) << uninstall;
        // An id that was never set would differ from this thread's too; it is the "context" entry
        // in the log compared above that shows the lambda ran.
        EXPECT_NE(s.context_thread, std::this_thread::get_id());
    }
}

TEST(WindowedStartUp, UninstallModeInstallPath) {
    fixtures::TempHost host;
    struct Case {
        bool uninstall;
        std::optional<std::string> detected;
        std::string path;
    };
    // In uninstall mode the detected folder becomes the install path, and no detected folder gives
    // an empty path, not the default. The last row holds seven bytes ending in 0xFF, which is not
    // valid UTF-8; the answer is JSON text, so that byte comes back as U+FFFD, the bytes EF BF BD.
    const Case table[] = {
        {false, "C:\\Games\\Tovrane", "C:\\Program Files\\Tovrane"},  // install mode never asks
        {true, "C:\\Games\\Tovrane", "C:\\Games\\Tovrane"},
        {true, std::nullopt, ""},
        {true, std::string("C:\\Bad\xff", 7), "C:\\Bad\xEF\xBF\xBD"},
    };
    for (const auto& c : table) {
        StartUp s(c.detected);
        shell::Handler handler;
        // Replaces the builder from StartUp with one that copies the command handler into a local
        // of the test. The builder belongs to run_windowed, so reading its handler after the call
        // would depend on it still being alive.
        s.parts.make_builder = [&] {
            struct Keep : RecordingBuilder {
                using RecordingBuilder::RecordingBuilder;
                // Has no initial value and the inherited constructor does not set it, so it must
                // be assigned before the builder is handed over.
                shell::Handler* handler_out;
                // The copy is taken here because the handler is registered before run, as
                // StepsInOrder shows; inside this method the plain name handler means the
                // inherited member, not the test's local.
                int run(shell::AppConfig config) override {
                    *handler_out = handler;
                    return RecordingBuilder::run(std::move(config));
                }
            };
            auto b = std::make_unique<Keep>(s.log);
            b->handler_out = &handler;
            return b;
        };
        ASSERT_EQ(installer::run_windowed({c.uninstall, false}, s.parts), 0);
        auto call = shell::testing::make_call("get_installer_state");
        // The call's invoke half is moved into the handler, while its responder half stays here to
        // wait for the answer.
        shell::deliver(handler, std::move(call.invoke));
        const auto answer = call.responder->wait();
        ASSERT_TRUE(answer);
        EXPECT_EQ(Json::parse(answer->json)["install_path"], c.path);
        auto mc = shell::testing::make_call("get_app_mode");
        shell::deliver(handler, std::move(mc.invoke));
        EXPECT_EQ(Json::parse(mc.responder->wait()->json)["uninstall"], c.uninstall);
    }
}

TEST(WindowedStartUp, SetupHookRetitlesOnlyTheUninstaller) {
    EXPECT_EQ(installer::kUninstallerTitle, "Tovrane \xE2\x80\x94 Uninstaller");
    for (bool uninstall : {false, true}) {
        shell::testing::FakeApp app;
        app.add_window("main", "Tovrane Installer");
        // The hook is made for one mode and applied to a fake app directly, without run_windowed.
        // In install mode it must leave the title as the window was created with.
        installer::set_uninstaller_title(uninstall)(app);
        EXPECT_EQ(app.window_title("main"),
                  uninstall ? "Tovrane \xE2\x80\x94 Uninstaller" : "Tovrane Installer");
    }
    // No window "main": nothing happens, nothing fails.
    shell::testing::FakeApp none;
    none.add_window("other", "Other");
    EXPECT_NO_THROW(installer::set_uninstaller_title(true)(none));
    EXPECT_EQ(none.window_title("other"), "Other");
}

TEST(WindowedStartUp, FailuresEndWith101) {
    fixtures::TempHost host;
    {
        StartUp s;
        // The return type is spelled out because a lambda that only throws would be deduced as
        // void. In run_windowed this part runs on a thread of its own, where an escaping exception
        // would end the process; the test expects it to arrive as an exit code and two lines on
        // stderr.
        s.parts.build_context = []() -> shell::AppConfig { throw std::runtime_error("out of memory"); };
        // Googletest allows one stderr capture at a time, so each block must fetch its text before
        // the next one starts capturing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(installer::run_windowed({}, s.parts), 101);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Tovrane installer: fatal error: out of memory\n"
                           "Tovrane installer: creating the generated context failed\n"),
                  std::string::npos)
            << err;
        // The builder has been set up by then, but without a context its run must not be reached.
        EXPECT_EQ(std::count(s.log.begin(), s.log.end(), "run"), 0);
    }
    {
        // A platform without a window hands no builder.
        StartUp s;
        // The log below holds nothing but "logging": the absent builder ends start-up before the
        // context is built.
        s.parts.make_builder = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(installer::run_windowed({}, s.parts), 101);
        EXPECT_NE(
            testing::internal::GetCapturedStderr().find("Tovrane installer: fatal error: the window cannot "
                                                        "be opened: this platform has no web view\n"),
            std::string::npos);
        EXPECT_EQ(s.log, std::vector<std::string>{"logging"});
    }
    {
        StartUp s;
        // Here every earlier step succeeds and the failure comes from run itself; the text of the
        // ShellError is appended to the same "the window cannot be opened" message as above.
        s.parts.make_builder = [&] {
            struct NoDisplay : RecordingBuilder {
                using RecordingBuilder::RecordingBuilder;
                int run(shell::AppConfig) override { throw shell::ShellError("cannot open the display"); }
            };
            return std::make_unique<NoDisplay>(s.log);
        };
        testing::internal::CaptureStderr();
        EXPECT_EQ(installer::run_windowed({}, s.parts), 101);
        EXPECT_NE(
            testing::internal::GetCapturedStderr().find(
                "Tovrane installer: fatal error: the window cannot be opened: cannot open the display\n"),
            std::string::npos);
    }
}

// The window the application context describes, as the shell opens it.
TEST(WindowedStartUp, ShellConfigFromTheApplicationContext) {
    const auto config = installer::build_shell_config();
    // Stops the test when the list is empty, since the next line takes a reference to its first
    // element. The asserts on the index page and the icon guard their dereferences in the same
    // way.
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Tovrane Installer");
    EXPECT_EQ(w.width, 750.0);
    EXPECT_EQ(w.height, 520.0);
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.visible);
    EXPECT_FALSE(w.decorations);
    EXPECT_FALSE(w.resizable);
    ASSERT_TRUE(config.assets("/index.html"));
    EXPECT_EQ(config.assets("/index.html")->content_type, "text/html; charset=utf-8");
    EXPECT_NE(config.content_security_policy.find("'sha256-"), std::string::npos);
    ASSERT_TRUE(config.icon);
    EXPECT_EQ(config.icon->rgba.size(), 1024u);
    EXPECT_FALSE(config.assets("/nothing.html"));
    // The three checks change one thing at a time: the page may show its window, the same page may
    // not start dragging, and a page of another origin may not even show it.
    EXPECT_TRUE(config.permissions("plugin:window|show", "main", "tovrane://localhost"));
    EXPECT_FALSE(config.permissions("plugin:window|start_dragging", "main", "tovrane://localhost"));
    EXPECT_FALSE(config.permissions("plugin:window|show", "main", "https://example.com"));
    // The page scripts of the two plugins, from the context, in its order.
    const auto context = installer::build_app_context(installer::embedded_assets());
    // The order is not that of plugin registration: the builder receives the shell plugin first
    // and the dialog plugin second, while here the dialog script comes first.
    ASSERT_EQ(config.page_scripts.size(), 2u);
    EXPECT_EQ(config.page_scripts[0], context.global_scripts.plugin_scripts.at(0).source);
    EXPECT_EQ(config.page_scripts[1], context.global_scripts.plugin_scripts.at(1).source);
    EXPECT_NE(config.page_scripts[0].find("plugin:dialog|message"), std::string::npos);
    EXPECT_NE(config.page_scripts[1].find("plugin:shell|open"), std::string::npos);
}

// --- install folder detection ---

void touch(const std::filesystem::path& p, bool executable = true) {
    // The parents must exist first, because an ofstream does not create folders and its failure
    // would go unnoticed here.
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    ::chmod(p.c_str(), executable ? 0755 : 0644);
}

TEST(InstallDir, DetectedFromTheExecutablesFolder) {
    fixtures::TempHost host;
    const auto base = host.drive_c() / "Apps";
    touch(base / "core" / "tovrane-core.exe");
    touch(base / "gui" / "Tovrane.exe");
    touch(base / "none" / "readme.txt");
    std::filesystem::create_directories(base / "dir" / "tovrane-core.exe");  // a folder, not a file
    // Either program file beside the executable marks the folder as an install. The installer path
    // itself is never created, so only its folder part and the neighbours count; a folder that
    // does not exist, or a bare file name without one, gives no result rather than an error.
    const struct {
        const char* exe;
        std::optional<std::string> expect;
    } table[] = {
        {"C:\\Apps\\core\\tovrane-installer.exe", "C:\\Apps\\core"},
        {"C:\\Apps\\gui\\tovrane-installer.exe", "C:\\Apps\\gui"},
        {"C:\\Apps\\none\\tovrane-installer.exe", std::nullopt},
        {"C:\\Apps\\dir\\tovrane-installer.exe", std::nullopt},
        {"C:\\Apps\\missing\\tovrane-installer.exe", std::nullopt},
        {"tovrane-installer.exe", std::nullopt},
    };
    for (const auto& c : table) EXPECT_EQ(installer::install_dir_of_exe(c.exe), c.expect) << c.exe;
}

// --- browse_folder ---

TEST(BrowseFolder, AnswersTheChosenFolderOrNull) {
    CommandHarness h;
    h.app->set_picker([](std::string_view) { return std::optional<std::string>("Z:\\home\\me\\Games"); });
    // The raw string is JSON text, so each doubled backslash stands for one: the answer decodes to
    // Z:\home\me\Games.
    EXPECT_EQ(h.call("browse_folder"), ok(R"("Z:\\home\\me\\Games")"));
    // An empty choice is answered as a success with null, not as an error, and the unknown
    // argument in the next call is ignored.
    h.app->set_picker([](std::string_view) { return std::optional<std::string>(); });
    EXPECT_EQ(h.call("browse_folder", Json{{"ignored", 1}}), ok("null"));
    EXPECT_EQ(h.app->picker_titles(),
              (std::vector<std::string>{"Select install directory", "Select install directory"}));
    // The state is the wizard's business: browsing does not change it.
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["install_path"], "C:\\Program Files\\Tovrane");
}

TEST(BrowseFolder, OtherCommandsAnswerWhileThePickerIsOpen) {
    CommandHarness h({}, installer::make_state(), 1);
    std::promise<void> release;
    // A shared_future can be copied into the picker lambda and waited on through a const copy; a
    // plain future would make the lambda move-only.
    std::shared_future<void> released = release.get_future().share();
    h.app->set_picker([released](std::string_view) {
        released.wait();
        return std::optional<std::string>("Z:\\tmp\\x");
    });
    // Starts the command without waiting for its answer. The loop below holds the test until the
    // picker has been asked, so the next calls really arrive while it is open.
    auto picking = h.start("browse_folder");
    while (h.app->picker_titles().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(h.call("set_install_path", Json{{"path", "D:\\Elsewhere"}}), ok("null"));
    EXPECT_EQ(h.call("get_app_mode"), ok(R"({"silent":false,"uninstall":false})"));
    // Must be checked before the release; it shows that the picker was still blocked while the two
    // other commands were answered.
    EXPECT_TRUE(picking->answers().empty());
    release.set_value();
    EXPECT_EQ(CommandHarness::answer_of(*picking), ok(R"("Z:\\tmp\\x")"));
}

// --- launch_app ---

// The launched program writes its working folder and its parent's id, so the
// test sees that it ran, where, and that it was not left to this process.
std::string launcher_script(const std::filesystem::path& out) {
    // Writes to a .tmp name and renames it, so the final name appears only with its content
    // complete. Writing straight to it would let wait_for_file see the file while it is still
    // empty.
    return "#!/bin/sh\npwd > '" + out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
           "'\n";
}

// A timeout is not reported here: the file then fails to open, the text stays empty, and the
// caller's comparison with the folder fails. getline drops the newline that pwd prints.
std::string wait_for_file(const std::filesystem::path& p) {
    (void)fixtures::eventually([&] { return std::filesystem::exists(p); });
    std::ifstream in(p);
    std::string text;
    std::getline(in, text);
    return text;
}

// Looks through every process for one in state Z whose parent is this process, which is what an
// ended child stays until someone waits for it. Entries of /proc without a readable stat file, and
// processes that vanish during the walk, are skipped.
bool has_zombie_children() {
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The program name stands in parentheses and may itself contain one, so the last is
        // searched for. In "4242 (sh) Z 100" it is at index 8, the state at 10 and the parent's id
        // at 12.
        const auto close = line.rfind(')');
        // Ensures that the state can be read and that strtol starts no further than the
        // terminating zero.
        if (close == std::string::npos || close + 4 > line.size())
            continue;
        const char state = line[close + 2];
        const long ppid = std::strtol(line.c_str() + close + 4, nullptr, 10);
        if (state == 'Z' && ppid == ::getpid())
            return true;
    }
    return false;
}

TEST(LaunchApp, Table) {
    fixtures::TempHost host;
    const auto dir = host.drive_c() / "Tovrane";
    const auto marker = host.root() / "launched.txt";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> files;  // name, mode (0 = a folder)
        std::string expect;                              // "" = launched
        const char* started = nullptr;
    };
    // tovrane-gui.exe is preferred and Tovrane.exe is the fallback, with folders of those names
    // passed over. A file without run permission still counts as found, so that row ends with the
    // system's error 13 instead of "not found".
    const Case table[] = {
        {"no program", {}, "Executable not found in C:\\Tovrane"},
        {"both programs", {{"tovrane-gui.exe", 0755}, {"Tovrane.exe", 0755}}, "", "tovrane-gui.exe"},
        {"only Tovrane.exe", {{"Tovrane.exe", 0755}}, "", "Tovrane.exe"},
        {"a folder named like the program", {{"tovrane-gui.exe", 0}}, "Executable not found in C:\\Tovrane"},
        {"a folder and the other program",
         {{"tovrane-gui.exe", 0}, {"Tovrane.exe", 0755}},
         "",
         "Tovrane.exe"},
        {"no run permission",
         {{"tovrane-gui.exe", 0644}},
         "Failed to launch Tovrane: Permission denied (os error 13)"},
    };
    for (const auto& c : table) {
        // Each row starts clean: a program left from the row before could be launched instead, and
        // an old marker would satisfy the wait or fail a row that expects no launch.
        std::filesystem::remove_all(dir);
        std::filesystem::remove(marker);
        std::filesystem::create_directories(dir);
        for (const auto& [name, mode] : c.files) {
            if (mode == 0) {
                std::filesystem::create_directories(dir / name);
                continue;
            }
            std::ofstream(dir / name) << launcher_script(marker) << "# " << name << "\n";
            ::chmod((dir / name).c_str(), mode);
        }
        CommandHarness h;
        ASSERT_EQ(h.call("set_install_path", Json{{"path", "C:\\Tovrane"}}), ok("null"));
        const auto answer = h.call("launch_app");
        if (!c.expect.empty()) {
            EXPECT_EQ(answer, err(c.expect)) << c.name;
            // Gives a program started by mistake time to write its marker; checked at once, its
            // absence would prove little.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_FALSE(std::filesystem::exists(marker)) << c.name;
            continue;
        }
        EXPECT_EQ(answer, ok("null")) << c.name;
        // It ran in the install folder.
        EXPECT_EQ(wait_for_file(marker), dir.string()) << c.name;
        std::ifstream script(dir / c.started);
        EXPECT_TRUE(script.good());
        // It ended and was reaped: no zombie child is left behind.
        EXPECT_TRUE(fixtures::eventually([] { return !has_zombie_children(); })) << c.name;
    }
}

TEST(LaunchApp, StartsTheGuiProgramBeforeTheOther) {
    fixtures::TempHost host;
    const auto dir = host.drive_c() / "T";
    std::filesystem::create_directories(dir);
    // Each script has its own marker, so the test can tell which of the two ran.
    const auto gui = host.root() / "gui.txt";
    const auto other = host.root() / "other.txt";
    std::ofstream(dir / "tovrane-gui.exe") << launcher_script(gui);
    std::ofstream(dir / "Tovrane.exe") << launcher_script(other);
    ::chmod((dir / "tovrane-gui.exe").c_str(), 0755);
    ::chmod((dir / "Tovrane.exe").c_str(), 0755);
    CommandHarness h;
    h.call("set_install_path", Json{{"path", "C:\\T"}});
    EXPECT_EQ(h.call("launch_app"), ok("null"));
    EXPECT_EQ(wait_for_file(gui), dir.string());
    // The first program has already reported by now; the pause leaves time for a second one, had
    // it been started as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(other));
}

}  // namespace
