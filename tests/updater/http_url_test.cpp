// Addresses as the client sends them and the targets of redirects, and the
// client's stall rule: tested on both systems.
#include <gtest/gtest.h>

#include "http_stall.hpp"
#include "http_url.hpp"

namespace url = updater::http::url;
using updater::http::detail::StallMeter;
using namespace std::chrono_literals;

namespace {

TEST(HttpUrl, ParseGivesTheSentFormOrSaysWhyNot) {
    struct Case {
        const char* in;
        const char* out;  // nullptr: refused with `error`
        const char* error;
    };
    const Case cases[] = {
        {"https://example.test", "https://example.test/", nullptr},
        {"HTTPS://Example.test:8443/a/b?x=1#frag", "https://Example.test:8443/a/b?x=1", nullptr},
        {"https://example.test/a/./b/../c", "https://example.test/a/c", nullptr},
        {"https://example.test/../../x", "https://example.test/x", nullptr},
        {"https://example.test/a b?c d", "https://example.test/a%20b?c%20d", nullptr},
        // Nothing in an address can end the request line or add a header.
        {"https://example.test/a\r\nX-Evil: 1", "https://example.test/a%0D%0AX-Evil:%201", nullptr},
        {"https://example.test/caf\xC3\xA9", "https://example.test/caf%C3%A9", nullptr},
        {"https://example.test/?", "https://example.test/?", nullptr},
        {"https://user@example.test/", "https://user@example.test/", nullptr},
        {"https://[::1]:8080/x", "https://[::1]:8080/x", nullptr},
        {"  https://example.test/a  ", "https://example.test/a%20%20", nullptr},
        {"example.test/a", nullptr, "relative URL without a base"},
        {"/a/b", nullptr, "relative URL without a base"},
        {"https:example.test", nullptr, "Malformed input to a URL function"},
        {"https:///path", nullptr, "No host part in the URL"},
        {"https://exa mple.test/", nullptr, "Bad hostname"},
        {"https://example.test:99999/", nullptr, "Port number was not a decimal number between 0 and 65535"},
        {"https://example.test:8x/", nullptr, "Port number was not a decimal number between 0 and 65535"},
        {"https://[::1/", nullptr, "Bad IPv6 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        if (c.out) {
            EXPECT_EQ(url::parse(c.in).text(), c.out);
        } else {
            try {
                url::parse(c.in);
                ADD_FAILURE() << "accepted";
            } catch (const url::Invalid& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
        }
    }
    const auto p = url::parse("https://user@[::1]:8080/x");
    EXPECT_EQ(p.scheme, "https");
    EXPECT_EQ(p.host, "::1");
}

TEST(HttpUrl, RedirectTargetsResolveAgainstTheAnsweringAddress) {
    const auto base = url::parse("https://example.test:8443/a/b/c?q=1");
    const std::pair<const char*, const char*> cases[] = {
        {"d", "https://example.test:8443/a/b/d"},
        {"../d?x", "https://example.test:8443/a/d?x"},
        {"../../../../d", "https://example.test:8443/d"},
        {"/root", "https://example.test:8443/root"},
        {"?other", "https://example.test:8443/a/b/c?other"},
        {"#frag", "https://example.test:8443/a/b/c?q=1"},
        {"//other.test/p", "https://other.test/p"},
        {"http://plain.test/p", "http://plain.test/p"},
        {"FTP://files.test/f", "ftp://files.test/f"},
        {"./new place", "https://example.test:8443/a/b/new%20place"},
    };
    for (const auto& [ref, expected] : cases) {
        SCOPED_TRACE(ref);
        EXPECT_EQ(url::resolve(base, ref).text(), expected);
    }
    EXPECT_THROW(url::resolve(base, "//"), url::Invalid);
}

TEST(HttpStall, DeadlineFollowsTheBytesOfTheLastWindow) {
    const auto t0 = StallMeter::Clock::time_point{} + 1h;
    StallMeter meter(2s, 10);  // at least 20 bytes in any 2 s
    meter.restart(t0);
    // Nothing arrives: the rule ends the transfer one window after the start.
    EXPECT_EQ(meter.deadline(), t0 + 2s);

    // 15 bytes, then 10: enough until the first 15 leave the window.
    meter.add(t0 + 500ms, 15);
    EXPECT_EQ(meter.deadline(), t0 + 2s);
    meter.add(t0 + 1500ms, 10);
    EXPECT_EQ(meter.deadline(), t0 + 2500ms);
    // A steady flow keeps moving the deadline.
    meter.add(t0 + 2400ms, 30);
    EXPECT_EQ(meter.deadline(), t0 + 4400ms);

    // A restart (the body is read after a pause) measures afresh.
    meter.restart(t0 + 10s);
    EXPECT_EQ(meter.deadline(), t0 + 12s);
}

TEST(HttpStall, FastTransfersKeepFewSamples) {
    const auto t0 = StallMeter::Clock::time_point{} + 1h;
    StallMeter meter(1s, 1);
    meter.restart(t0);
    for (int i = 0; i < 100000; ++i) meter.add(t0 + std::chrono::microseconds(i * 100), 1);
    // Bytes keep arriving to the last moment: a full window after it.
    EXPECT_GE(meter.deadline(), t0 + 10s);
}

}  // namespace
