/*
 * Sends calls through the installer's command dispatcher and checks the one answer each gets as
 * well as the state left behind. Most tests use CommandHarness, which replaces the uninstall with
 * a no-op; one builds the product's own context and another runs a separate program, so wiring
 * outside the harness is covered too. The rest fix the order of argument and mode checks, and show
 * that a blocked worker or many simultaneous calls neither stall nor mix up the answers.
 */
#include "installer/commands/commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>

#include "command_harness.hpp"
#include "fixtures/child_process.hpp"
#include "fixtures/files.hpp"
#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/known_folders.hpp"
#include "host/process.hpp"
#include "updater/data_dir.hpp"
#include "updater/product.hpp"

namespace {

using shell::Json;
using test_support::Answer;
using test_support::CommandHarness;
using test_support::err;
using test_support::ok;

TEST(Dispatcher, NamesAreMatchedExactly) {
    CommandHarness h;
    // Stray spaces, other letter case, a prefix of a real name and a trailing line break must fail
    // to match, and the name is echoed unchanged in the error. A plugin name gets the same answer
    // here.
    for (const char* name : {"get_installer_state ", "Get_installer_state", "GET_APP_MODE", " get_app_mode",
                             "", "get_app", "get_app_mode\n", "plugin:dialog|open"}) {
        EXPECT_EQ(h.call(name), err(std::string("Command ") + name + " not found")) << '"' << name << '"';
    }
    EXPECT_EQ(h.state().read()->install_path, installer::kDefaultInstallPath);
}

TEST(Dispatcher, UnknownNameIsLeftToTheShell) {
    CommandHarness h;
    auto call = shell::testing::make_call("nope");
    // Returning false means the call is still open: the reply is unused, so the caller can try
    // elsewhere or report the name as unknown, as happens in the test above.
    EXPECT_FALSE(installer::invoke_dispatch(h.context, call.invoke));
    EXPECT_TRUE(call.responder->answers().empty());
    EXPECT_FALSE(call.invoke.reply.answered());
    auto known = shell::testing::make_call("get_app_mode");
    EXPECT_TRUE(installer::invoke_dispatch(h.context, known.invoke));
    EXPECT_TRUE(known.responder->wait().has_value());
}

// The product's own wiring, not the harness's: the runtime, the state, the
// mode and a release fetch that goes to the built-in server (unreachable
// here, so the fetch ends in its error text instead of a missing fetcher).
TEST(Dispatcher, TheProductContextIsWiredWhole) {
    fixtures::TempHost host;  // the anonymous id is written into its data folder
    shell::TaskPool pool(2);
    auto state = installer::make_state();
    const installer::AppMode mode{.uninstall = true, .silent = false};
    const auto context = installer::make_command_context(pool, state, mode);
    EXPECT_EQ(context->pool, &pool);
    EXPECT_EQ(context->state, state);
    EXPECT_TRUE(context->mode.uninstall);
    ASSERT_TRUE(context->fetch_release);
    ASSERT_TRUE(context->background);

    auto app = std::make_shared<shell::testing::FakeApp>();
    const auto handler = installer::invoke_handler(context);
    auto mode_call = shell::testing::make_call("get_app_mode", {}, app);
    shell::deliver(handler, std::move(mode_call.invoke));
    EXPECT_EQ(CommandHarness::answer_of(*mode_call.responder), ok(R"({"silent":false,"uninstall":true})"));

    auto fetch_call = shell::testing::make_call("fetch_latest_release", {}, app);
    shell::deliver(handler, std::move(fetch_call.invoke));
    const Answer fetched = CommandHarness::answer_of(*fetch_call.responder);
    EXPECT_FALSE(fetched.ok);
    // Both parts of the text matter: the prefix shows that the fetch was tried and failed, the
    // address that it was aimed at the built-in server.
    EXPECT_TRUE(fetched.json.starts_with(R"("Failed to fetch release: )")) << fetched.json;
    EXPECT_NE(fetched.json.find(std::string(updater::release_base_url())), std::string::npos) << fetched.json;
}

struct ArgCase {
    const char* command;
    // A call carries either JSON or raw bytes, and the two fail with different texts when a key is
    // needed.
    std::variant<Json, shell::Bytes> args;
    Answer expected;
};

TEST(Dispatcher, ArgumentTable) {
    const std::string bytes_detail = "expected a value for key";
    // The first fault found ends the call: an empty object for set_shortcut_options names desktop,
    // while one that has desktop names startMenu. Keys are matched in camel case. A list is
    // checked element by element, so a list of "a" and 2 reports the integer 2 and not the list.
    const std::vector<ArgCase> cases = {
        {"set_install_path", Json{{"path", 3}},
         err("invalid args `path` for command `set_install_path`: invalid type: integer `3`, expected a "
             "string")},
        {"set_install_path", Json::object(),
         err("invalid args `path` for command `set_install_path`: command set_install_path missing required "
             "key "
             "path")},
        {"set_install_path", shell::Bytes{'{', '}'},
         err("invalid args `path` for command `set_install_path`: command set_install_path expected a value "
             "for "
             "key path but the call carried a byte payload")},
        {"set_language", Json{{"language", nullptr}},
         err("invalid args `language` for command `set_language`: invalid type: null, expected a string")},
        {"set_language", Json{{"language", 1.5}},
         err("invalid args `language` for command `set_language`: invalid type: floating point `1.5`, "
             "expected a "
             "string")},
        {"set_shortcut_options", Json{{"desktop", true}},
         err("invalid args `startMenu` for command `set_shortcut_options`: command set_shortcut_options "
             "missing "
             "required key startMenu")},
        {"set_shortcut_options", Json::object(),
         err("invalid args `desktop` for command `set_shortcut_options`: command set_shortcut_options "
             "missing "
             "required key desktop")},
        {"set_shortcut_options", Json{{"desktop", false}},
         err("invalid args `startMenu` for command `set_shortcut_options`: command set_shortcut_options "
             "missing "
             "required key startMenu")},
        {"set_shortcut_options", Json{{"desktop", "false"}, {"startMenu", false}},
         err("invalid args `desktop` for command `set_shortcut_options`: invalid type: string \"false\", "
             "expected "
             "a boolean")},
        {"set_selected_modules", Json{{"modules", {"a", 2}}},
         err("invalid args `modules` for command `set_selected_modules`: invalid type: integer `2`, expected "
             "a "
             "string")},
        {"set_selected_modules", Json{{"modules", nullptr}},
         err("invalid args `modules` for command `set_selected_modules`: invalid type: null, expected a "
             "sequence")},
        {"start_uninstall", Json{{"keepSettings", "yes"}},
         err("invalid args `keepSettings` for command `start_uninstall`: invalid type: string \"yes\", "
             "expected a "
             "boolean")},
        {"start_uninstall", shell::Bytes{},
         err("invalid args `keepSettings` for command `start_uninstall`: command start_uninstall expected a "
             "value "
             "for key keepSettings but the call carried a byte payload")},
        // Commands without argument keys never look at their arguments.
        {"get_app_mode", shell::Bytes{1, 2, 3}, ok(R"({"silent":false,"uninstall":false})")},
        {"get_app_mode", Json{{"anything", nullptr}}, ok(R"({"silent":false,"uninstall":false})")},
    };
    // One harness serves the whole table, so the state check after the loop covers every row.
    CommandHarness h;
    for (const auto& c : cases) {
        EXPECT_EQ(h.call(c.command, c.args), c.expected)
            << c.command << ' '
            << std::visit(
                   [](const auto& v) {
                       // dump is called on Json alone; if constexpr drops this branch at compile
                       // time for the byte form.
                       if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Json>)
                           return v.dump();
                       return std::string("<bytes>");
                   },
                   c.args);
    }
    // Nothing was changed by the rejected calls.
    EXPECT_EQ(
        h.call("get_installer_state"),
        ok(R"({"create_desktop_shortcut":true,"create_start_menu_shortcut":true,)"
           R"("install_path":"C:\\Program Files\\Tovrane","language":"en","latest_release_tag":null,)"
           R"("progress":{"complete":false,"error":null,"installed_components":[],"message":"","percent":0,)"
           R"("step":""},"selected_modules":[]})"));
}

TEST(Dispatcher, StartUninstallAnswersNullForEveryKeepSettingsForm) {
    // Uninstall mode is required, as install mode refuses the command. keepSettings may be absent
    // or null, and arguments that are null or an empty array count as lacking the key; a byte
    // payload is refused, as the table above shows.
    CommandHarness h({.uninstall = true});
    // start_uninstall starts its task (a no-op in the harness) and answers null.
    for (auto args : {Json(), Json::object(), Json{{"keepSettings", nullptr}}, Json{{"keepSettings", true}},
                      Json::array()})
        EXPECT_EQ(h.call("start_uninstall", args), ok("null"));
    EXPECT_TRUE(h.app->picker_titles().empty());
}

// A window starts only the task of its own mode: through the install window
// the uninstall would remove the user's data and the running program, and an
// install from the uninstall window would write into the folder it removes.
TEST(Dispatcher, EachWindowStartsOnlyTheTaskOfItsMode) {
    fixtures::TempHost host;  // an install that did start would write here
    struct Case {
        bool uninstall_mode;
        const char* command;
        Json args;
        Answer expected;
    };
    const Case cases[] = {
        {false, "start_uninstall", Json::object(),
         err("Command start_uninstall is not available in install mode")},
        {false, "start_uninstall", Json{{"keepSettings", true}},
         err("Command start_uninstall is not available in install mode")},
        {true, "start_install", Json(), err("Command start_install is not available in uninstall mode")},
        {true, "start_uninstall", Json{{"keepSettings", true}}, ok("null")},
        // an argument fault is still named first
        {false, "start_uninstall", Json{{"keepSettings", 1}},
         err("invalid args `keepSettings` for command `start_uninstall`: "
             "invalid type: integer `1`, expected a boolean")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + (c.uninstall_mode ? " in uninstall mode" : " in install mode"));
        // A new harness for each case, so that a task started by one cannot disturb the busy flag
        // or the event list of the next.
        CommandHarness h({.uninstall = c.uninstall_mode},
                         installer::make_state(c.uninstall_mode, "C:\\Tovrane"));
        // Atomic because the task may add to it from another thread while this one polls.
        std::atomic<int> uninstalls = 0;
        h.set_uninstall_task([&](shell::AppHandle&, bool) { ++uninstalls; });
        EXPECT_EQ(h.call(c.command, c.args), c.expected);
        if (c.expected.ok) {
            // Waiting here also matters for lifetime: the task refers to uninstalls, which is
            // destroyed before the harness.
            EXPECT_TRUE(fixtures::eventually([&] { return uninstalls == 1; }));
            // The checks below are for refused calls; a started task may still hold its place.
            continue;
        }
        // A refused call took no task's place and started nothing.
        EXPECT_FALSE(h.context->background->busy());
        EXPECT_EQ(uninstalls, 0);
        EXPECT_TRUE(h.app->events().empty());
    }
}

// The same through the test build's command runner, a window in install mode,
// started from a download folder with nothing installed: the user's data and
// the program stay.
TEST(Dispatcher, TheCommandRunnerRefusesAnUninstallInInstallMode) {
    fixtures::TempHost host;
    // The folder comes from the updater's own function instead of a fixed path; native turns it
    // into a path the test itself can open.
    const std::string world = updater::resolve_data_dir() + "\\instances\\world.dat";
    fixtures::write_file(host.native(world), "my world");
    // A copy, so that nothing the run might schedule for its own file reaches the build.
    const std::string exe =
        host::known_folders::path(host::known_folders::Id::Downloads).path + "\\tovrane-installer.exe";
    std::filesystem::copy_file(fixtures::test_program("tovrane-installer-commands"), host.native(exe));
    const std::string commands = host.path("commands.jsonl");
    // The commands file holds a JSON object on its line, with the command's name and its
    // arguments.
    fixtures::write_file(host.native(commands), "{\"command\": \"start_uninstall\", \"args\": {}}\n");

    host::process::Command run;
    run.program = exe;
    run.args = {"--run-commands", host::process::Arg::path(commands)};
    const auto out = host::process::run(run);
    // A refused command is an answer, not a failed run, so the exit code is still 0.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    // Comparing the whole output also rules out a second answer or any other line being printed.
    EXPECT_EQ(out.out,
              "ANSWER start_uninstall error \"Command start_uninstall is not available in install mode\"\n");
    EXPECT_EQ(fixtures::read_file(host.native(world)), "my world");
    EXPECT_TRUE(std::filesystem::exists(host.native(exe)));
}

TEST(Dispatcher, BlockedFolderPickerDoesNotBlockOtherCommands) {
    // One worker, occupied by a folder picker that stays open.
    CommandHarness h({}, installer::make_state(), 1);
    std::promise<void> close_picker;
    // A shared_future can be copied into the picker; a plain future could only be moved.
    std::shared_future<void> closed = close_picker.get_future().share();
    // The picker stays open until close_picker is set, then gives back the folder the test looks
    // for last.
    h.app->set_picker([closed](std::string_view) {
        closed.wait();
        return std::optional<std::string>("D:\\Picked");
    });
    std::promise<std::optional<std::string>> picked;
    // picked is held by reference and app by copy. The loop after this waits until the picker has
    // been asked for, so the one worker is known to be taken before other commands are sent.
    h.pool.spawn([&picked, app = h.app] { picked.set_value(app->pick_folder("Select install directory")); });
    while (h.app->picker_titles().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // With the only worker blocked, an answer here shows that these commands do not have to wait
    // for it.
    EXPECT_EQ(h.call("set_install_path", Json{{"path", "E:\\Games"}}), ok("null"));
    EXPECT_EQ(Json::parse(h.call("get_installer_state").json)["install_path"], "E:\\Games");

    // Must come before picked is read: the worker is stuck in the picker until then, and get would
    // wait for ever.
    close_picker.set_value();
    EXPECT_EQ(picked.get_future().get(), "D:\\Picked");
}

}  // namespace

namespace {

// Many calls at once: each gets one answer, and every state answer is one
// snapshot (the two flags are always written together, so they never differ).
TEST(Dispatcher, ConcurrentCallsSeeConsistentSnapshots) {
    // A new state has both flags true, so a read that overtakes the first write also finds them
    // equal.
    test_support::CommandHarness h;
    std::vector<std::shared_ptr<shell::testing::RecordingResponder>> writes, reads;
    for (int i = 0; i < 100; ++i) {
        // v alternates true, false, true, so a read that mixed two neighbouring writes would show
        // flags that differ.
        const bool v = i % 2 == 0;
        writes.push_back(h.start("set_shortcut_options", shell::Json{{"desktop", v}, {"startMenu", v}}));
        reads.push_back(h.start("get_installer_state"));
    }
    for (const auto& w : writes)
        EXPECT_EQ(test_support::CommandHarness::answer_of(*w), test_support::ok("null"));
    // Which write a read sees is left open; the two flags must merely agree.
    for (const auto& r : reads) {
        auto state = shell::Json::parse(test_support::CommandHarness::answer_of(*r).json);
        EXPECT_EQ(state["create_desktop_shortcut"], state["create_start_menu_shortcut"]);
    }
    // Counted once the calls have been waited for, so that a second answer already given to one of
    // them would show.
    for (const auto& r : writes) EXPECT_EQ(r->answers().size(), 1u);
    for (const auto& r : reads) EXPECT_EQ(r->answers().size(), 1u);
}

}  // namespace
