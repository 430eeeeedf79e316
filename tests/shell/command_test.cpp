/*
 * Checks how a shell command is answered and how its arguments are decoded. make_call builds an
 * Invoke and a responder that records what is sent back; a test acts on call.invoke and then reads
 * call.responder->answers(). The decoding test runs a table through decode, which turns a value or
 * an ArgError into one string, so success and rejection are compared the same way. The last test
 * covers FakeApp itself, the recording double for windows, events and the folder picker.
 */
#include "shell/command.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/fake_app.hpp"

namespace {

using shell::Json;
using shell::testing::make_call;

TEST(Reply, AnswersExactlyOnce) {
    auto call = make_call("x");
    // The keys go in as b, a and are expected back as a, b, because nlohmann's default object type
    // keeps keys sorted. The null member has to appear in the text too.
    call.invoke.reply.ok(Json{{"b", 1}, {"a", nullptr}});
    // The first answer wins. A later error and a later ok are both swallowed without throwing, so
    // the list below still holds one successful entry.
    call.invoke.reply.error("late");
    call.invoke.reply.ok(nullptr);
    auto answers = call.responder->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].json, R"({"a":null,"b":1})");
}

TEST(Reply, ErrorIsSentAsJsonString) {
    auto call = make_call("x");
    // The error text travels as a JSON string, so its quotes and its newline must arrive escaped.
    // The expected raw literal therefore ends in a backslash and an n, not in a real line break.
    call.invoke.reply.error("Failed to fetch release: \"quoted\"\n");
    auto answers = call.responder->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, R"("Failed to fetch release: \"quoted\"\n")");
}

TEST(Reply, InvalidUtf8IsReplacedNotThrown) {
    auto call = make_call("x");
    // The byte 0xFF cannot occur in UTF-8, and nlohmann's dump() throws on such input unless told
    // otherwise. The reply is expected to carry U+FFFD (EF BF BD) in its place, and the backslash
    // doubled by JSON escaping.
    call.invoke.reply.ok(Json(std::string("C:\\a\xff")));
    EXPECT_EQ(call.responder->answers().at(0).json, "\"C:\\\\a\xEF\xBF\xBD\"");
}

TEST(Reply, DroppedWithoutAnswerRejectsTheCall) {
    auto call = make_call("x");
    { shell::Invoke moved = std::move(call.invoke); }
    // The inner scope destroyed the moved-to Invoke unanswered, which must count as a rejection.
    // The moved-from call.invoke is still alive here, so a single entry also shows that moving
    // hands over the duty to answer.
    auto answers = call.responder->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
}

TEST(Deliver, UnhandledNameIsRejectedWithNotFound) {
    auto call = make_call("Get_App_Mode");
    // A handler that returns false has not taken the command, and deliver then sends the rejection
    // itself. The name appears in the text with its capitals unchanged.
    shell::deliver([](shell::Invoke&) { return false; }, std::move(call.invoke));
    auto answers = call.responder->answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].json, R"("Command Get_App_Mode not found")");
}

// What a command decodes from each argument shape: the value, or the
// rejection text.
struct ArgCase {
    const char* name;
    // A call carries either JSON or raw bytes. A default Json() is null and stands for a call made
    // without arguments.
    std::variant<Json, shell::Bytes> args;
    const char* key;
    // Selects the template argument of Invoke::arg in decode, since a type cannot be stored in a
    // run-time table.
    enum Kind { String, Bool, StringList, OptionalBool } kind;
    std::string expected;  // value as JSON text, or "error:" + text
};

// Reads c.key from the call as the type named by c.kind and dumps the result back to JSON text. A
// string thus comes back quoted and escaped: C:\x becomes "C:\\x".
std::string decode(const shell::Invoke& in, const ArgCase& c) {
    try {
        switch (c.kind) {
            case ArgCase::String:
                return Json(in.arg<std::string>(c.key)).dump();
            case ArgCase::Bool:
                return Json(in.arg<bool>(c.key)).dump();
            case ArgCase::StringList:
                return Json(in.arg<std::vector<std::string>>(c.key)).dump();
            case ArgCase::OptionalBool: {
                auto v = in.arg<std::optional<bool>>(c.key);
                // An empty optional becomes the bare word absent, which is not valid JSON and so
                // cannot be confused with a decoded value.
                return v ? Json(*v).dump() : "absent";
            }
        }
    } catch (const shell::ArgError& e) {
        // An ArgError is an expected outcome and becomes comparable text. Exceptions of unrelated
        // types pass through and fail the test.
        return std::string("error:") + e.what();
    }
    // Reached when kind matches no case; no row expects an empty string, so such a row would fail.
    return "";
}

// For a required key, null arguments, a non-object and an object without the key all give the same
// missing-key text, while an explicit null is a type error. For an optional those four shapes all
// read as absent, yet a wrong type or a byte payload is still rejected. A bad list element is
// reported by its own type: {"a", 1} complains about integer `1`, not about the list.
TEST(InvokeArgs, DecodingRules) {
    const std::vector<ArgCase> cases = {
        {"string", Json{{"path", "C:\\x"}, {"other", 1}}, "path", ArgCase::String, R"("C:\\x")"},
        {"missing", Json::object(), "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: command cmd missing required key path"},
        {"no arguments", Json(), "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: command cmd missing required key path"},
        {"not an object", Json::array({"C:\\x"}), "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: command cmd missing required key path"},
        {"number", Json{{"path", 5}}, "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: invalid type: integer `5`, expected a string"},
        // Floats read as in the update library's errors (not as nlohmann writes them, "1.5e-07").
        {"small float", Json{{"path", 1.5e-7}}, "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: invalid type: floating point `1.5e-7`, expected a "
         "string"},
        {"whole float", Json{{"path", -0.0}}, "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: invalid type: floating point `-0.0`, expected a "
         "string"},
        {"null", Json{{"path", nullptr}}, "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: invalid type: null, expected a string"},
        {"bytes", shell::Bytes{1, 2}, "path", ArgCase::String,
         "error:invalid args `path` for command `cmd`: command cmd expected a value for key path but the "
         "call "
         "carried a byte payload"},
        {"bool", Json{{"desktop", false}}, "desktop", ArgCase::Bool, "false"},
        {"bool as string", Json{{"desktop", "true"}}, "desktop", ArgCase::Bool,
         "error:invalid args `desktop` for command `cmd`: invalid type: string \"true\", expected a boolean"},
        {"list", Json{{"modules", {"b", "a", "b"}}}, "modules", ArgCase::StringList, R"(["b","a","b"])"},
        {"empty list", Json{{"modules", Json::array()}}, "modules", ArgCase::StringList, "[]"},
        {"list with number", Json{{"modules", {"a", 1}}}, "modules", ArgCase::StringList,
         "error:invalid args `modules` for command `cmd`: invalid type: integer `1`, expected a string"},
        {"list as string", Json{{"modules", "a"}}, "modules", ArgCase::StringList,
         "error:invalid args `modules` for command `cmd`: invalid type: string \"a\", expected a sequence"},
        {"optional true", Json{{"keepSettings", true}}, "keepSettings", ArgCase::OptionalBool, "true"},
        {"optional absent", Json::object(), "keepSettings", ArgCase::OptionalBool, "absent"},
        {"optional null", Json{{"keepSettings", nullptr}}, "keepSettings", ArgCase::OptionalBool, "absent"},
        {"optional, no arguments", Json(), "keepSettings", ArgCase::OptionalBool, "absent"},
        {"optional, arguments not an object", Json::array({true}), "keepSettings", ArgCase::OptionalBool,
         "absent"},
        {"optional as string", Json{{"keepSettings", "yes"}}, "keepSettings", ArgCase::OptionalBool,
         "error:invalid args `keepSettings` for command `cmd`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"optional, bytes", shell::Bytes{}, "keepSettings", ArgCase::OptionalBool,
         "error:invalid args `keepSettings` for command `cmd`: command cmd expected a value for key "
         "keepSettings "
         "but the call carried a byte payload"},
    };
    for (const auto& c : cases) {
        // The name cmd given here is the one the expected messages quote.
        auto call = make_call("cmd", c.args);
        EXPECT_EQ(decode(call.invoke, c), c.expected) << c.name;
    }
}

TEST(FakeApp, RecordsEventsPickerAndTitles) {
    shell::testing::FakeApp app;
    app.add_window("main", "Tovrane");
    EXPECT_TRUE(app.emit("install:progress", "{}"));
    // No picker is set yet, so the result is nullopt, as if nothing was chosen. The title is
    // recorded all the same, which is why picker_titles() lists two entries at the end.
    EXPECT_EQ(app.pick_folder("Select install directory"), std::nullopt);
    app.set_picker([](std::string_view) { return std::optional<std::string>("D:\\Games"); });
    EXPECT_EQ(app.pick_folder("t"), "D:\\Games");
    EXPECT_TRUE(app.set_window_title("main", "x"));
    // An unknown window label is reported as false and must leave the title of main alone, as the
    // next line checks.
    EXPECT_FALSE(app.set_window_title("other", "x"));
    EXPECT_EQ(app.window_title("main"), "x");
    ASSERT_EQ(app.events().size(), 1u);
    EXPECT_EQ(app.picker_titles(), (std::vector<std::string>{"Select install directory", "t"}));
}

}  // namespace
