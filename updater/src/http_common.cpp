#include "http_common.hpp"

#include "host/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace updater::http {

namespace detail {

using host::text::ascii_iequals;

bool valid_header_name(std::string_view name) {
    if (name.empty())
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= '0' && u <= '9')
            return true;
        if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z')
            return true;
        return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
    });
}

bool valid_header_value(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

void check_header(const std::pair<std::string, std::string>& h, const std::optional<std::string>& url) {
    if (!valid_header_name(h.first))
        throw Error(Error::Kind::Builder, url, "invalid HTTP header name");
    if (!valid_header_value(h.second))
        throw Error(Error::Kind::Builder, url, "failed to parse header value");
}

Headers merged_headers(const ClientOptions& options, const Headers& headers, const std::string& url) {
    // Request headers win over default headers of the same name.
    Headers merged = headers;
    auto named = [&merged](std::string_view name) {
        return std::any_of(merged.begin(), merged.end(),
                           [&](const auto& h) { return ascii_iequals(h.first, name); });
    };
    for (const auto& h : options.default_headers)
        if (!named(h.first))
            merged.push_back(h);
    if (!options.user_agent.empty() && !named("user-agent"))
        merged.emplace_back("User-Agent", options.user_agent);
    for (const auto& h : merged) check_header(h, url);
    return merged;
}

Headers with_json_type(Headers headers) {
    const bool has_type = std::any_of(headers.begin(), headers.end(),
                                      [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
    if (!has_type)
        headers.emplace_back("Content-Type", "application/json");
    return headers;
}

}  // namespace detail

std::string Response::read_all(std::size_t limit) {
    auto too_large = [&] {
        return Error(Error::Kind::Body, url(), fmt::format("response body is larger than {} bytes", limit));
    };
    // An announced length over the cap fails before anything is read.
    const auto length = content_length();
    if (length && *length > limit)
        throw too_large();
    std::string body;
    if (length)
        body.reserve(*length);
    read_chunks([&](std::string_view chunk) {
        if (chunk.size() > limit - body.size())
            throw too_large();
        body.append(chunk);
    });
    return body;
}

Response Client::get(std::string_view url, const QueryPairs& query, const Headers& headers) const {
    return send("GET", url, query, headers, std::nullopt);
}

Response Client::post_json(std::string_view url, std::string json_body, const Headers& headers) const {
    return send("POST", url, {}, detail::with_json_type(headers), std::move(json_body));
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
    return "error sending request";
}

Error::Error(Kind kind, std::optional<std::string> url, std::string cause, bool timeout)
    : kind_(kind), url_(std::move(url)), cause_(std::move(cause)), timeout_(timeout) {
    message_ = std::string(kind_phrase(kind_));
    if (url_)
        message_ += fmt::format(" for url ({})", *url_);
    if (!cause_.empty())
        message_ += fmt::format(": {}", cause_);
}

std::string form_urlencode(const QueryPairs& pairs) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    auto encode = [&out](std::string_view s) {
        for (char c : s) {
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

std::optional<std::string_view> reason_phrase(std::uint16_t status) noexcept {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Entity";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return std::nullopt;
    }
}

std::string status_text(std::uint16_t status) {
    return fmt::format("{} {}", status, reason_phrase(status).value_or("<unknown status code>"));
}

}  // namespace updater::http
