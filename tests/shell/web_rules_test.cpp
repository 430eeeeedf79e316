/*
 * Checks the rules between the web page and the shell: which asset answers a path, which addresses
 * count as the program's own or may be opened, how page messages are parsed, and what script text
 * is sent back. The functions work on plain strings, so no web view is needed. Asset lookup also
 * takes a callback, which the first test backs with a small map and a log of the keys asked for.
 */
#include "shell/web_rules.hpp"

#include <gtest/gtest.h>

#include <map>
#include <utility>

namespace {

using shell::Json;
namespace web = shell::web;

TEST(WebRules, ServingByPath) {
    // std::less<> allows find() with a string_view, so the source need not build a string for the
    // lookup.
    const std::map<std::string, std::string, std::less<>> files{{"/index.html", "page"},
                                                                {"/theme.css", "css"},
                                                                {"/docs.html", "docs"},
                                                                {"/guide/index.html", "guide"},
                                                                {"/a b.png", "spaced"}};
    std::vector<std::string> asked;
    const shell::AssetSource source = [&](std::string_view key) -> std::optional<shell::Asset> {
        // Logs hits and misses alike, so the end of the test can check the order in which keys are
        // tried.
        asked.emplace_back(key);
        auto it = files.find(key);
        if (it == files.end())
            return std::nullopt;
        return shell::Asset{shell::Bytes(it->second.begin(), it->second.end()), ""};
    };
    const struct {
        const char* path;
        std::optional<std::string> body;
        std::string type;
    } table[] = {
        {"/index.html", "page", "text/html; charset=utf-8"},
        {"/", "page", "text/html; charset=utf-8"},
        {"", "page", "text/html; charset=utf-8"},
        {"/theme.css", "css", "text/css; charset=utf-8"},
        {"/theme.css/", "css", "text/css; charset=utf-8"},
        {"/docs", "docs", "text/html; charset=utf-8"},
        {"/guide", "guide", "text/html; charset=utf-8"},
        {"/a%20b.png", "spaced", "image/png"},
        {"/module-icon.png", "page", "text/html; charset=utf-8"},  // anything else is the page
        {"/%zz", std::nullopt, ""},                                // a bad escape is not served
        {"/x%00.html", std::nullopt, ""},
    };
    // For example, /guide misses as /guide and /guide.html and is found as /guide/index.html,
    // while /a%20b.png is decoded first and found as /a b.png.
    for (const auto& c : table) {
        const auto asset = web::find_asset(source, c.path);
        // Stops the test on a mismatch, so *c.body below is read only when a body is expected.
        ASSERT_EQ(asset.has_value(), c.body.has_value()) << c.path;
        if (!asset)
            continue;
        EXPECT_EQ(std::string(asset->data.begin(), asset->data.end()), *c.body) << c.path;
        // The type follows the key that was found, not the path asked for: /module-icon.png falls
        // back to the page and must be sent as text/html, not image/png.
        EXPECT_EQ(asset->content_type, c.type) << c.path;
    }
    // Drops the keys logged by the table above, leaving those of the one lookup that follows.
    asked.clear();
    web::find_asset(source, "/missing");
    EXPECT_EQ(asked,
              (std::vector<std::string>{"/missing", "/missing.html", "/missing/index.html", "/index.html"}));
}

TEST(WebRules, OriginsAndOpenerAddresses) {
    EXPECT_TRUE(web::is_own_origin("tovrane://localhost/index.html"));
    EXPECT_TRUE(web::is_own_origin("tovrane://localhost"));
    EXPECT_FALSE(web::is_own_origin("tovrane://localhost.evil.com/"));
    EXPECT_FALSE(web::is_own_origin("tovrane://other/index.html"));
    // The right host under another scheme is still not the program's own.
    EXPECT_FALSE(web::is_own_origin("https://localhost/"));
    EXPECT_FALSE(web::is_own_origin("file:///etc/passwd"));
    EXPECT_EQ(web::own_url("index.html"), "tovrane://localhost/index.html");
}

TEST(WebRules, OpenerAddresses) {
    const std::pair<const char*, bool> cases[] = {
        {"https://tovrane.app/docs", true},
        {"http://example.com", true},
        {"http://a", true},
        {"HTTPS://b/c", true},
        {"mailto:support@tovrane.app", true},
        {"tel:+49301234567", true},
        {"file:///C:/Windows/System32/calc.exe", false},
        {"file:///etc", false},
        {"C:\\Windows\\System32\\calc.exe", false},
        {"javascript:alert(1)", false},
        {"tovrane://localhost/", false},
        {"ftp://x", false},
        {"httpx://y", false},
        {"ms-settings:", false},
        {"https:", false},
        {"https://", false},
        {"mailto:", false},
        {"https://example.com/a b", false},
        {"https://example.com/\n", false},
        {"", false},
    };
    for (const auto& [address, ok] : cases) EXPECT_EQ(web::is_opener_address(address), ok) << address;
}

TEST(WebRules, PageMessages) {
    auto call = web::parse_page_message(R"({"cmd":"set_language","args":{"language":"de"}})");
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "set_language");
    EXPECT_EQ(std::get<Json>(call->args), (Json{{"language", "de"}}));
    auto none = web::parse_page_message(R"({"cmd":"get_app_mode"})");
    ASSERT_TRUE(none);
    // A message without args yields a null Json, not an empty object.
    EXPECT_TRUE(std::get<Json>(none->args).is_null());
    auto bytes = web::parse_page_message(R"({"cmd":"x","bytes":[0,255,7]})");
    ASSERT_TRUE(bytes);
    // The values 0 and 255 are the ends of the byte range. In the list of bad messages below, 256
    // and -1 make the whole message fail instead of being cut to a byte.
    EXPECT_EQ(std::get<shell::Bytes>(bytes->args), (shell::Bytes{0, 255, 7}));
    // A drag message needs no cmd and is told apart by its kind. With false as its value it is
    // refused below, like malformed JSON.
    auto drag = web::parse_page_message(R"({"drag":true})");
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->kind, web::PageMessage::Kind::Drag);
    for (const char* bad : {"", "null", "[]", R"({"cmd":1})", R"({"cmd":"x","bytes":[256]})",
                            R"({"cmd":"x","bytes":[-1]})", R"({"drag":false})", "{"})
        EXPECT_FALSE(web::parse_page_message(bad)) << bad;
    // The answer is one status digit, 0 for a failure, followed directly by the JSON text, which
    // is not encoded again.
    EXPECT_EQ(web::answer_text(false, R"("boom")"), R"(0"boom")");
    EXPECT_EQ(web::not_allowed_text("plugin:window|start_dragging"),
              "Command plugin:window|start_dragging not allowed by ACL");
}

TEST(WebRules, ScriptsCarryTheirValuesAsLiterals) {
    // The label contains a double quote, which must be escaped to stay inside the script's string
    // literal.
    const auto script = web::bridge_script("ma\"in</script>");
    EXPECT_NE(script.find(R"(const label = "ma\"in</script>";)"), std::string::npos);
    // The payload is already JSON text and is encoded once more as a string, so each " becomes \"
    // and the inner \" becomes \\\". The single quote stays as it is, because the literal uses
    // double quotes. The leading && test makes the script do nothing in a page where the bridge
    // object does not exist.
    EXPECT_EQ(
        web::event_script("install:progress", R"({"a":"'\"</x>"})"),
        R"(window.__TOVRANE_IPC__ && window.__TOVRANE_IPC__.emit("install:progress", "{\"a\":\"'\\\"</x>\"}");)");
}

}  // namespace
