/*
 * Drives shell::Bridge with the raw text a page would send and compares each answer, and each call
 * that reaches the window backend, with what is expected. Most tests build a Rig, which joins a
 * recording backend, a bridge, a permission check and a small command handler. A message enters
 * through Rig::send or Rig::call, passes the bridge, and comes back through a RecordingResponder
 * as an Answer. What happened on the way is read from the rig's records and the backend's call
 * list, so a refusal is checked both by its text and by the absence of side effects.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/log_capture.hpp"
#include "shell/fake_app.hpp"
#include "shell/fake_backend.hpp"
#include "shell/web_rules.hpp"

namespace {

using shell::Json;
using shell::testing::FakeBackend;
using shell::testing::RecordingResponder;

// One answer as the page sees it.
struct Answer {
    // True for a success, false for an error; the page gets JSON text in both cases.
    bool ok;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
};
using Calls = std::vector<std::string>;

constexpr const char* kOwnPage = "tovrane://localhost/index.html";

Answer ok(std::string json) {
    return {true, std::move(json)};
}
// Encodes the text as a JSON string, because errors reach the page as JSON too: err("no handler")
// holds "no handler" with its quotes.
Answer err(std::string text) {
    return {false, shell::to_json_text(Json(std::move(text)))};
}
// Lets a failed EXPECT_EQ print the answer in readable form.
std::ostream& operator<<(std::ostream& out, const Answer& a) {
    return out << (a.ok ? "ok " : "error ") << a.json;
}

// A bridge over the recording backend with windows "main" and "other" on the
// program's own pages, and a permission check that grants the keys in
// `granted` to any window of the program's origin and records every question.
struct Rig {
    // Declared before the bridge, which is built on a reference to it: members are constructed in
    // this order and destroyed in reverse, so the backend outlives the bridge.
    FakeBackend backend;
    shell::Bridge bridge{backend};
    std::set<std::string, std::less<>> granted;
    // Key, window label and origin of each question, in the order asked, refused ones included.
    std::vector<std::tuple<std::string, std::string, std::string>> asked;
    std::vector<std::string> handled;

    // Without keys each permission question is still recorded but answered with no. The callbacks
    // set here capture this, so a Rig has to stay where it was built and can't be copied or moved
    // while they are in use.
    explicit Rig(std::set<std::string, std::less<>> keys = {}) : granted(std::move(keys)) {
        backend.add_window("main", kOwnPage);
        backend.add_window("other", "tovrane://localhost/other.html");
        shell::AppConfig config;
        for (const char* label : {"main", "other"}) {
            shell::WindowSettings w;
            w.label = label;
            config.windows.push_back(w);
        }
        // Records before deciding, so a test can tell a refusal by this check from a call that
        // never got as far as it.
        config.permissions = [this](std::string_view key, std::string_view label, std::string_view origin) {
            asked.emplace_back(key, label, origin);
            return origin == shell::web::kOrigin && granted.count(key) > 0;
        };
        bridge.configure(std::move(config));
        bridge.invoke_handler([this](shell::Invoke& in) {
            // Returning false tells the bridge that the command is not served here; it then
            // answers "Command ... not found".
            if (in.command != "echo")
                return false;
            handled.push_back(in.command);
            EXPECT_EQ(in.app, bridge.app());
            in.reply.ok(std::get<Json>(in.args));
            return true;
        });
    }

    // Uses a new responder for each message and expects exactly one answer by the time on_message
    // returns. When there is none, the placeholder keeps the test from indexing an empty list, and
    // the failure above names the message.
    Answer send(std::string_view text, std::string_view label = "main") {
        auto responder = std::make_shared<RecordingResponder>();
        bridge.on_message(label, text, responder);
        const auto answers = responder->answers();
        EXPECT_EQ(answers.size(), 1u) << text;
        return answers.empty() ? Answer{false, "<no answer>"} : Answer{answers[0].ok, answers[0].json};
    }
    // Wraps command and arguments in the page's message form: call("echo", 1) sends cmd "echo"
    // with args 1. Left out, args is sent as null, not omitted.
    Answer call(const std::string& command, const Json& args = nullptr, std::string_view label = "main") {
        return send(Json{{"cmd", command}, {"args", args}}.dump(), label);
    }
};

// Only pages of the program's origin reach the native side: from any other
// page neither the handler, the permission check nor a primitive runs.
TEST(Bridge, CallsOnlyFromTheProgramsOwnPages) {
    for (const char* page : {"https://example.com/", "", "about:blank", "tovrane://localhost.evil/index.html",
                             "tovrane://localhostx/", "http://localhost/index.html"}) {
        // The key is granted on purpose, so the refusal below can only come from the page's
        // address and not from a missing permission.
        Rig rig({"plugin:window|show"});
        rig.backend.window("main").address = page;
        const Answer refused = err("calls are accepted only from the program's own pages");
        EXPECT_EQ(rig.call("echo", 1), refused) << page;
        EXPECT_EQ(rig.call("plugin:window|show"), refused) << page;
        EXPECT_EQ(rig.send(R"({"drag":true})"), refused) << page;
        EXPECT_TRUE(rig.handled.empty()) << page;
        // An empty list shows that the address is checked before the permission question is put.
        EXPECT_TRUE(rig.asked.empty()) << page;
        EXPECT_TRUE(rig.backend.calls().empty()) << page;
    }
    // The origin counts with or without a path, query or fragment. No permission is granted here,
    // as echo needs none.
    for (const char* page : {"tovrane://localhost", "tovrane://localhost/", "tovrane://localhost/x?y#z"}) {
        Rig rig;
        rig.backend.window("main").address = page;
        EXPECT_EQ(rig.call("echo", 1), ok("1")) << page;
    }
    // A window that is not open has no page.
    Rig rig;
    // A closed window and a label that never existed get the same refusal as a foreign page, so
    // the caller can't tell them apart.
    rig.backend.window("other").open = false;
    EXPECT_EQ(rig.call("echo", 1, "other"), err("calls are accepted only from the program's own pages"));
    EXPECT_EQ(rig.call("echo", 1, "nowhere"), err("calls are accepted only from the program's own pages"));
}

// Covers empty text, text that is not JSON, a JSON value that is not an object, a command that is
// not a string, a drag that is not true, and a byte outside 0 to 255 (300). The last one names a
// command the handler serves, so the empty handled list shows that the message was rejected as a
// whole.
TEST(Bridge, MalformedMessagesAreRejected) {
    Rig rig;
    for (const char* text :
         {"", "nonsense", "[]", R"({"cmd":7})", R"({"drag":false})", R"({"cmd":"echo","bytes":[300]})"})
        EXPECT_EQ(rig.send(text), err("malformed call")) << text;
    EXPECT_TRUE(rig.handled.empty());
}

// Plugin calls pass the permission check with the calling window's label and
// the program's origin first; the program's own commands never ask it.
TEST(Bridge, PermissionCheck) {
    // Only show is granted. It is called from "other" without a label, so both the question and
    // the resulting backend call must name "other".
    Rig rig({"plugin:window|show"});
    EXPECT_EQ(rig.call("plugin:window|show", nullptr, "other"), ok("null"));
    EXPECT_EQ(rig.call("plugin:window|start_dragging", Json{{"label", "main"}}),
              err("Command plugin:window|start_dragging not allowed by ACL"));
    // The prefix is matched exactly: anything else is a command of the program.
    EXPECT_EQ(rig.call("Plugin:window|show"), err("Command Plugin:window|show not found"));
    EXPECT_EQ(rig.call("echo", "x"), ok(R"("x")"));
    using Q = std::tuple<std::string, std::string, std::string>;
    // Just two questions for four calls: neither the capitalised "Plugin:" name nor echo was put
    // to the check.
    EXPECT_EQ(rig.asked, (std::vector<Q>{{"plugin:window|show", "other", "tovrane://localhost"},
                                         {"plugin:window|start_dragging", "main", "tovrane://localhost"}}));
    EXPECT_EQ(rig.backend.calls(), Calls{"show other"});

    // No permission check configured: every plugin call is refused.
    FakeBackend backend;
    backend.add_window("main", kOwnPage);
    // Never configured and given no handler, to show what the bridge does by default.
    shell::Bridge bare(backend);
    auto responder = std::make_shared<RecordingResponder>();
    bare.on_message("main", R"({"cmd":"plugin:window|show"})", responder);
    EXPECT_EQ(responder->answers().at(0).json, err("Command plugin:window|show not allowed by ACL").json);
    // Nor a handler: the program's command is not found.
    responder = std::make_shared<RecordingResponder>();
    bare.on_message("main", R"({"cmd":"get_app_mode"})", responder);
    EXPECT_EQ(responder->answers().at(0).json, err("Command get_app_mode not found").json);
    EXPECT_TRUE(backend.calls().empty());
}

// Window commands reach the window named by "label", else the caller's.
TEST(Bridge, WindowCommandsRouteToTheirWindow) {
    // Grants each command the table uses, maximize included, so that its last row gets past the
    // permission check and fails for being unknown.
    const std::set<std::string, std::less<>> keys{
        "plugin:window|show",         "plugin:window|hide",         "plugin:window|minimize",
        "plugin:window|close",        "plugin:window|set_closable", "plugin:window|internal_toggle_maximize",
        "plugin:window|title",        "plugin:window|is_visible",   "plugin:window|is_decorated",
        "plugin:window|is_resizable", "plugin:window|scale_factor", "plugin:window|inner_size",
        "plugin:window|maximize"};
    // One call from "main" with its expected answer and backend calls. An empty answer text marks
    // an error whose wording comes from the JSON library; the loop then looks only for a part of
    // it.
    struct Case {
        std::string command;
        Json args;
        Answer answer;
        Calls calls;
    };
    // Rows with an empty call list either fail or only read a fact about the window. set_closable
    // takes a missing value as true but reports one of the wrong type as an error.
    const Case table[] = {
        {"show", nullptr, ok("null"), {"show main"}},
        {"show", Json{{"label", "other"}}, ok("null"), {"show other"}},
        {"hide", Json{{"label", "main"}}, ok("null"), {"hide main"}},
        {"minimize", Json::array(), ok("null"), {"minimize main"}},
        {"set_closable", Json{{"value", false}}, ok("null"), {"set_closable main false"}},
        {"set_closable", Json::object(), ok("null"), {"set_closable main true"}},
        {"set_closable", Json{{"value", "no"}}, {false, ""}, {}},  // the JSON reader's type error
        {"internal_toggle_maximize", nullptr, ok("null"), {"toggle_maximize main"}},
        {"close", Json{{"label", "other"}}, ok("null"), {"close other"}},
        {"show", Json{{"label", "nope"}}, err("window not found: nope"), {}},
        {"show", Json{{"label", 7}}, ok("null"), {"show main"}},  // not a label: the caller
        {"title", nullptr, ok(R"("Shell Test")"), {}},
        {"is_visible", nullptr, ok("true"), {}},
        {"is_decorated", nullptr, ok("false"), {}},
        {"is_resizable", nullptr, ok("false"), {}},
        {"scale_factor", nullptr, ok("2"), {}},
        {"inner_size", nullptr, ok(R"({"height":1040,"width":1500})"), {}},
        // Granted, but not a command the shell carries out.
        {"maximize", nullptr, err("Command plugin:window|maximize not found"), {}},
    };
    for (const auto& c : table) {
        // A new rig for each row, so that neither recorded calls nor a window closed by the close
        // row carry over to the next.
        Rig rig(keys);
        // The inner size is answered in physical pixels: 750 by 520 at a scale factor of 2 becomes
        // 1500 by 1040, as the inner_size row expects.
        rig.backend.window("main").facts = {"Shell Test", true, false, false, 2, 750, 520};
        const Answer answer = rig.call("plugin:window|" + c.command, c.args);
        if (c.answer.json.empty()) {
            EXPECT_FALSE(answer.ok) << c.command;
            EXPECT_NE(answer.json.find("type must be boolean"), std::string::npos) << answer.json;
        } else {
            EXPECT_EQ(answer, c.answer) << c.command << " " << c.args;
        }
        EXPECT_EQ(rig.backend.calls(), c.calls) << c.command << " " << c.args;
    }
    // The window closed, its page and its commands are gone.
    Rig rig(keys);
    // Asked from "other" afterwards, because "main" itself no longer has a page that may call.
    EXPECT_EQ(rig.call("plugin:window|close"), ok("null"));
    EXPECT_EQ(rig.call("plugin:window|show", Json{{"label", "main"}}, "other"),
              err("window not found: main"));
}

TEST(Bridge, EventCommandsAndEmittedEvents) {
    Rig rig({"plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"});
    // Open, but on a page that is not the program's, so it must be missing from the calls checked
    // further down.
    rig.backend.add_window("foreign", "https://example.com/");
    // The answer is the handler number the page sent, and it serves as the event id: unlisten
    // below passes the same 3 as eventId.
    EXPECT_EQ(rig.call("plugin:event|listen", Json{{"event", "install:progress"}, {"handler", 3}}), ok("3"));
    // No arguments, no handler, an event that is not a string, and a handler that is a string
    // instead of a number.
    for (const Json& bad : {Json(), Json{{"event", "x"}}, Json{{"event", 1}, {"handler", 3}},
                            Json{{"event", "x"}, {"handler", "3"}}})
        EXPECT_EQ(rig.call("plugin:event|listen", bad), err("invalid args for command plugin:event|listen"))
            << bad;
    EXPECT_EQ(rig.call("plugin:event|unlisten", Json{{"event", "x"}, {"eventId", 3}}), ok("null"));
    EXPECT_EQ(rig.call("plugin:event|emit", Json{{"payload", 1}}),
              err("invalid args for command plugin:event|emit"));
    // Listening, unlistening and the refused calls all leave the windows alone; only an event that
    // is really emitted runs a script.
    EXPECT_TRUE(rig.backend.calls().empty());

    // An event reaches every open window showing a page of the program, and
    // no other page.
    const std::string script = shell::web::event_script("install:progress", R"({"a":1})");
    // No target is named here, and both of the program's windows get the event.
    EXPECT_EQ(rig.call("plugin:event|emit_to", Json{{"event", "install:progress"}, {"payload", {{"a", 1}}}}),
              ok("null"));
    // Compared as a list, so the order counts too: "main" before "other", and each window once.
    const Calls both{"run_script main " + script, "run_script other " + script};
    EXPECT_EQ(rig.backend.calls(), both);

    // The application handle does the same from a task's thread.
    rig.backend.clear_calls();
    // Makes the backend report that the caller is not on the window thread. The join comes before
    // the check, so the calls are complete when they are compared.
    rig.backend.set_window_thread(false);
    std::thread([&] { EXPECT_TRUE(rig.bridge.app()->emit("install:progress", R"({"a":1})")); }).join();
    EXPECT_EQ(rig.backend.calls(), both);
    rig.backend.clear_calls();
    // The address is looked at for each event: a window that has moved to another page stops
    // receiving, even though it is still open.
    rig.backend.window("other").address = "https://example.com/";
    rig.bridge.app()->emit("install:progress", R"({"a":1})");
    EXPECT_EQ(rig.backend.calls(), Calls{"run_script main " + script});
}

// The opener and the dialog commands exist only with their plugin, and the
// opener takes only web, mail and telephone addresses.
TEST(Bridge, PluginCommandsOfRegisteredPlugins) {
    const std::set<std::string, std::less<>> keys{"plugin:shell|open", "plugin:dialog|open",
                                                  "plugin:dialog|message", "plugin:dialog|confirm"};
    {
        // The keys are granted but no plugin is registered, so the answer is "not found" and not
        // the permission error.
        Rig rig(keys);
        for (const char* key : {"plugin:shell|open", "plugin:dialog|open", "plugin:dialog|message"})
            EXPECT_EQ(rig.call(key, Json{{"path", "https://example.com/"}}),
                      err(std::string("Command ") + key + " not found"));
        EXPECT_TRUE(rig.backend.calls().empty());
    }
    Rig rig(keys);
    rig.bridge.plugin(shell::Plugin::Opener);
    rig.bridge.plugin(shell::Plugin::Dialog);
    // Two refused schemes, a web address with a space in it, a path that is not a string, and no
    // arguments at all. Each gets the same answer, and the check after the loop shows that none
    // reached the opener.
    for (const Json& bad : {Json{{"path", "file:///etc/passwd"}}, Json{{"path", "javascript:alert(1)"}},
                            Json{{"path", "https://a b"}}, Json{{"path", 1}}, Json()})
        EXPECT_EQ(rig.call("plugin:shell|open", bad),
                  err("only web, mail and telephone addresses can be opened"))
            << bad;
    EXPECT_TRUE(rig.backend.calls().empty());
    EXPECT_EQ(rig.call("plugin:shell|open", Json{{"path", "mailto:a@example.com"}}), ok("null"));
    // The system opener's error text is handed to the page as it is. The attempt is still
    // recorded, so this address appears in the call list at the end.
    rig.backend.open_failure = "no handler";
    EXPECT_EQ(rig.call("plugin:shell|open", Json{{"path", "https://example.com/"}}), err("no handler"));

    // Gives a different path for folders and files, which shows that the "directory" argument
    // arrives; without it a file is picked.
    rig.backend.picker = [](std::string_view, bool folder) -> std::optional<std::string> {
        return folder ? "Z:\\picked" : "Z:\\file.txt";
    };
    EXPECT_EQ(rig.call("plugin:dialog|open", Json{{"directory", true}, {"title", "Pick"}}),
              ok(R"("Z:\\picked")"));
    EXPECT_EQ(rig.call("plugin:dialog|open"), ok(R"("Z:\\file.txt")"));
    // Without a picker the fake returns no path, which the page sees as null and not as an error.
    rig.backend.picker = nullptr;
    EXPECT_EQ(rig.call("plugin:dialog|open", Json{{"directory", true}}), ok("null"));
    // message answers null even though the box returned true; only confirm passes the user's
    // choice on.
    rig.backend.message_box_answer = true;
    EXPECT_EQ(rig.call("plugin:dialog|message", Json{{"message", "hello"}}), ok("null"));
    EXPECT_EQ(rig.call("plugin:dialog|confirm", Json{{"message", "sure?"}}, "other"), ok("true"));
    // The double space in "pick  file" is an empty title between two separators. The last two
    // entries show the buttons: message offers only ok, confirm offers ok/cancel, each over the
    // window that called.
    EXPECT_EQ(rig.backend.calls(), (Calls{"open mailto:a@example.com", "open https://example.com/",
                                          "pick Pick folder", "pick  file", "pick  folder",
                                          "message_box main hello ok", "message_box other sure? ok/cancel"}));
}

// The program's own commands go to its handler with the application handle;
// names it does not serve and a handler that fails are still answered.
TEST(Bridge, OwnCommandsGoToTheHandler) {
    Rig rig;
    EXPECT_EQ(rig.call("echo", Json{{"a", "b"}}), ok(R"({"a":"b"})"));
    // A message without args is valid, and the handler sees null.
    EXPECT_EQ(rig.send(R"({"cmd":"echo"})"), ok("null"));
    EXPECT_EQ(rig.call("Echo"), err("Command Echo not found"));
    // Names are neither trimmed nor folded in case. The trailing space is kept in the error text,
    // hence the two spaces before "not found".
    EXPECT_EQ(rig.call("echo "), err("Command echo  not found"));
    EXPECT_EQ(rig.handled, (std::vector<std::string>{"echo", "echo"}));

    host::log::Capture log;
    // Replaces the rig's handler with one that throws before answering. The exception's text goes
    // to the log, while the page gets a general error, so its call does not stay open.
    rig.bridge.invoke_handler([](shell::Invoke&) -> bool { throw std::runtime_error("broken"); });
    EXPECT_EQ(rig.call("echo"), err("the command ended without an answer"));
    EXPECT_TRUE(log.contains(host::log::Level::Error, "command handler failed: broken"));
}

TEST(Bridge, DragStartsAWindowMove) {
    // No permission is granted in this rig, yet the drag is accepted, and it moves the window that
    // sent it.
    Rig rig;
    EXPECT_EQ(rig.send(R"({"drag":true})", "other"), ok("null"));
    EXPECT_EQ(rig.backend.calls(), Calls{"start_drag other"});
}

// Assets are served at the program's origin only, with the policy header.
TEST(Bridge, ServesTheProgramsOriginOnly) {
    Rig rig;
    // Starts from a copy of the current configuration, so the rig's windows and permission check
    // are kept when it is set again.
    shell::AppConfig config = rig.bridge.config();
    std::vector<std::string> asked;
    config.assets = [&](std::string_view key) -> std::optional<shell::Asset> {
        asked.emplace_back(key);
        if (key == "/boom.js")
            throw std::runtime_error("broken asset");
        if (key == "/index.html" || key == "/app.js")
            return shell::Asset{shell::Bytes{'h', 'i'}, ""};
        // The content type is left empty in the asset above, so the bridge has to derive it from
        // the path: /app.js becomes text/javascript, /index.html text/html.
        return std::nullopt;
    };
    config.content_security_policy = "default-src 'self'";
    rig.bridge.configure(config);

    for (const char* address : {"https://example.com/app.js", "tovrane://other/app.js", ""})
        EXPECT_FALSE(rig.bridge.serve(address, "/app.js")) << address;
    // The address is checked first, so the asset source is never asked on behalf of another
    // origin, though /app.js exists.
    EXPECT_TRUE(asked.empty());

    auto served = rig.bridge.serve("tovrane://localhost/app.js", "/app.js");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->asset.data, (shell::Bytes{'h', 'i'}));
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(served->headers, (Headers{{"Content-Type", "text/javascript; charset=utf-8"},
                                        {"Content-Security-Policy", "default-src 'self'"}}));
    // An unknown path gets the page; a path that does not decode gets nothing.
    served = rig.bridge.serve("tovrane://localhost/missing", "/missing");
    ASSERT_TRUE(served);
    // The HTML type shows that /missing was answered with /index.html, not with an error. In the
    // next check "%zz" is no valid escape, and there the fallback does not apply.
    EXPECT_EQ(served->asset.content_type, "text/html; charset=utf-8");
    EXPECT_FALSE(rig.bridge.serve("tovrane://localhost/%zz", "/%zz"));
    {
        host::log::Capture log;
        // An asset source that throws counts as nothing served; the exception stays inside serve
        // and only the log tells why.
        EXPECT_FALSE(rig.bridge.serve("tovrane://localhost/boom.js", "/boom.js"));
        EXPECT_TRUE(log.contains(host::log::Level::Error,
                                 "serving tovrane://localhost/boom.js failed: broken asset"));
    }
    // An empty policy leaves the header out altogether instead of sending it without a value. The
    // path "/" gets the index page.
    config.content_security_policy.clear();
    rig.bridge.configure(config);
    served = rig.bridge.serve("tovrane://localhost/", "/");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->headers, (Headers{{"Content-Type", "text/html; charset=utf-8"}}));
}

// The window never leaves the program's pages; a link meant for a new window
// goes to the system's opener, and only when the user asked for it.
TEST(Bridge, NavigationAndNewWindows) {
    Rig rig;
    host::log::Capture log;
    // about:blank is accepted only as that exact text: with "#x" added it is among the refused
    // addresses below.
    for (const char* address : {"tovrane://localhost/index.html", "tovrane://localhost", "about:blank"})
        EXPECT_TRUE(rig.bridge.may_load(address)) << address;
    for (const char* address :
         {"https://example.com/", "file:///etc/passwd", "tovrane://localhost.evil/", "", "about:blank#x"})
        EXPECT_FALSE(rig.bridge.may_load(address)) << address;
    EXPECT_TRUE(log.contains(host::log::Level::Warn, "refused to load https://example.com/ in the window"));

    // Three reasons to do nothing: the user did not ask, the scheme is not one for the opener, and
    // the address is the program's own page.
    rig.bridge.open_new_window("https://example.com/", false);
    rig.bridge.open_new_window("file:///etc/passwd", true);
    rig.bridge.open_new_window("tovrane://localhost/index.html", true);
    EXPECT_TRUE(rig.backend.calls().empty());
    rig.bridge.open_new_window("https://example.com/", true);
    // No page waits for an answer here, so a failing opener can only be reported in the log. The
    // attempt is recorded all the same.
    rig.backend.open_failure = "no handler";
    rig.bridge.open_new_window("tel:+123", true);
    EXPECT_EQ(rig.backend.calls(), (Calls{"open https://example.com/", "open tel:+123"}));
    EXPECT_TRUE(log.contains(host::log::Level::Warn, "opening tel:+123 failed: no handler"));
}

TEST(Bridge, PageScriptIsTheInterfaceThenTheConfiguredScripts) {
    Rig rig;
    shell::AppConfig config = rig.bridge.config();
    config.page_scripts = {"/*first*/", "/*second*/"};
    rig.bridge.configure(config);
    const std::string core = shell::web::bridge_script("other");
    // The scripts are joined in the configured order with nothing added between them, and the
    // interface comes first so that later scripts can rely on it.
    EXPECT_EQ(rig.bridge.page_script("other"), core + "/*first*/" + "/*second*/");
    EXPECT_NE(core.find(R"(const label = "other";)"), std::string::npos);
}

// The handle's window title and folder picker run on the window thread, also
// when a task on another thread asks.
TEST(Bridge, ApplicationHandle) {
    // Runs once with the backend claiming to be on the window thread and once not; results and
    // recorded calls must be the same.
    for (bool window_thread : {true, false}) {
        Rig rig;
        rig.backend.set_window_thread(window_thread);
        rig.backend.picker = [](std::string_view title, bool) -> std::optional<std::string> {
            return "Z:\\" + std::string(title);
        };
        auto app = rig.bridge.app();
        std::thread([&] {
            EXPECT_TRUE(app->set_window_title("main", "Tovrane \xE2\x80\x94 Uninstaller"));
            // An unknown label gives false and leaves no entry in the calls compared below.
            EXPECT_FALSE(app->set_window_title("nowhere", "x"));
            EXPECT_EQ(app->pick_folder("Games"), "Z:\\Games");
        }).join();
        EXPECT_EQ(rig.backend.calls(),
                  (Calls{"set_title main Tovrane \xE2\x80\x94 Uninstaller", "pick Games folder"}));
    }
}

TEST(Bridge, SetupHookRunsOnceWithTheHandle) {
    Rig rig;
    int runs = 0;
    rig.bridge.setup([&](shell::AppHandle& app) {
        ++runs;
        // The hook gets the same handle that app() returns, not a second one, and the window can
        // already be changed through it.
        EXPECT_EQ(&app, rig.bridge.app().get());
        app.set_window_title("main", "Retitled");
    });
    rig.bridge.run_setup();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(rig.backend.calls(), Calls{"set_title main Retitled"});

    host::log::Capture log;
    // A hook that throws must not stop the program's start: run_setup catches the exception and
    // logs its text.
    rig.bridge.setup([](shell::AppHandle&) { throw std::runtime_error("no window"); });
    EXPECT_NO_THROW(rig.bridge.run_setup());
    EXPECT_TRUE(log.contains(host::log::Level::Error, "setup hook failed: no window"));
}

}  // namespace
