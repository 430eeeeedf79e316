// The client's plain parts, which need no exchange: whole bodies, the JSON
// post, error texts, query encoding and the status lines' reason phrases.
#include "updater/http_client.hpp"

#include "host/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace updater::http {

namespace {

using host::text::ascii_iequals;

// Works on its own copy, so the caller's list stays as it was. A content type the caller set, in
// any letter case, is kept. One added here counts as the request's own, so `merged_headers` then
// skips a default content type of the client.
Headers with_json_type(Headers headers) {
    const bool has_type = std::any_of(headers.begin(), headers.end(),
                                      [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
    if (!has_type)
        headers.emplace_back("Content-Type", "application/json");
    return headers;
}

}  // namespace

// Gathers the chunks of `read_chunks` into one string of at most `limit` bytes. The body can be
// taken once: when the transfer is already done, `read_chunks` delivers nothing and the result is
// an empty string.
std::string Response::read_all(std::size_t limit) {
    auto too_large = [&] {
        return Error(Error::Kind::Body, url(), fmt::format("response body is larger than {} bytes", limit));
    };
    // An announced length over the cap fails before anything is read.
    const auto length = content_length();
    if (length && *length > limit)
        throw too_large();
    std::string body;
    // The announced length has passed the cap by now, so a server's claim can't reserve more than
    // `limit` bytes.
    if (length)
        body.reserve(*length);
    read_chunks([&](std::string_view chunk) {
        // Needed even after the check above, as a length may not be announced. `body` never grows
        // past `limit`, so the subtraction can't wrap, whereas adding the sizes could overflow.
        // With a limit of 10 and 8 bytes held, a chunk of 2 fits and one of 3 throws.
        if (chunk.size() > limit - body.size())
            throw too_large();
        body.append(chunk);
    });
    return body;
}

Response Client::get(std::string_view url, const QueryPairs& query, const Headers& headers) const {
    return send("GET", url, query, headers, std::nullopt);
}

// `send` owns the body through the whole redirect chain, so a 307 or 308 can post it again; after
// a 301, 302 or 303 it goes on as a GET without body and content type.
Response Client::post_json(std::string_view url, std::string json_body, const Headers& headers) const {
    return send("POST", url, {}, with_json_type(headers), std::move(json_body));
}

std::string_view kind_phrase(Error::Kind kind) noexcept {
    switch (kind) {
        case Error::Kind::Builder:
            return "builder error";
        case Error::Kind::Request:
            return "error sending request";
        case Error::Kind::Redirect:
            return "error following redirect";
        case Error::Kind::Body:
            return "request or response body error";
        case Error::Kind::Decode:
            return "error decoding response body";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about a kind left out.
    return "error sending request";
}

// The text is built from the members because the parameters have been moved from. It reads phrase,
// address, cause, and leaves out an absent address or an empty cause; `timeout` doesn't alter it.
Error::Error(Kind kind, std::optional<std::string> url, std::string cause, bool timeout)
    : kind_(kind), url_(std::move(url)), cause_(std::move(cause)), timeout_(timeout) {
    message_ = std::string(kind_phrase(kind_));
    if (url_)
        message_ += fmt::format(" for url ({})", *url_);
    if (!cause_.empty())
        message_ += fmt::format(": {}", cause_);
}

// Joins the pairs in their given order and keeps duplicates and empty values: ("a b", "1&2") and
// ("k", "") give `a+b=1%262&k=`. A literal plus becomes `%2B`, which keeps it apart from a blank.
std::string form_urlencode(const QueryPairs& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto encode = [&out](std::string_view s) {
        for (char c : s) {
            // A signed char above 0x7F would be negative and index outside `kHex`. Such bytes are
            // escaped one by one, so 0xC3 gives `%C3`.
            const auto u = static_cast<unsigned char>(c);
            if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '*' ||
                c == '-' || c == '.' || c == '_') {
                out += c;
            } else if (c == ' ') {
                out += '+';
            } else {
                out += '%';
                out += kHex[u >> 4];
                out += kHex[u & 0xF];
            }
        }
    };
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (i)
            out += '&';
        encode(pairs[i].first);
        out += '=';
        encode(pairs[i].second);
    }
    return out;
}

namespace {

struct Reason {
    std::uint16_t status;
    std::string_view phrase;
};

// Sorted by status for the lookup.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};
// An entry out of order stops the build; otherwise the binary search could miss statuses that are
// in the table.
static_assert(std::ranges::is_sorted(kReasons, {}, &Reason::status));

}  // namespace

std::optional<std::string_view> reason_phrase(std::uint16_t status) noexcept {
    // Finds the first entry not below `status`, which need not be a match: 306 lands on 307, and
    // 600 on the end. Hence both tests, the end first, before the entry is read.
    const auto* it = std::ranges::lower_bound(kReasons, status, {}, &Reason::status);
    if (it == std::end(kReasons) || it->status != status)
        return std::nullopt;
    return it->phrase;
}

// Gives "404 Not Found" for 404 and "306 <unknown status code>" for 306, which the table lacks.
std::string status_text(std::uint16_t status) {
    return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

}  // namespace updater::http
