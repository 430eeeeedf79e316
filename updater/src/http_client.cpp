// The HTTP client's policy, the same on every system: which redirects are
// followed, how long a request may take and when it has stalled, how large an
// answer's head may be, and what a failure is called. The requests themselves
// go through host::http (libcurl on Linux, WinHTTP on Windows), which carries
// one exchange at a time and follows nothing.
#include "updater/http_client.hpp"

#include "host/http.hpp"
#include "host/text.hpp"
#include "http_stall.hpp"
#include "http_url.hpp"
#include "trust.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace updater::http {
namespace {

using Clock = std::chrono::steady_clock;
using host::text::ascii_iequals;

constexpr int kMaxRedirects = 10;
// The head of one answer: far beyond any real server's, far below memory.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

bool is_followed_redirect(std::uint16_t status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string stall_cause(std::uint32_t rate, std::chrono::seconds limit) {
    return fmt::format("stalled: less than {} per second arrived for {} seconds",
                       rate == 1 ? std::string("1 byte") : fmt::format("{} bytes", rate), limit.count());
}

std::optional<std::string> last_header(const Headers& headers, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [k, v] : headers)
        if (ascii_iequals(k, name))
            found = v;
    return found;
}

bool is_http_scheme(std::string_view scheme) {
    return ascii_iequals(scheme, "http") || ascii_iequals(scheme, "https");
}

// RFC 9110 token characters.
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

// Visible characters, blanks and any byte above 0x7F; no line breaks or other
// control characters, which would let a value inject headers.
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

// The request's own headers, then the client's default headers and its user
// agent where the request names no header of the same name; each checked.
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

// An address as the request sends it; a builder error when it cannot be.
url::Parts prepare_url(std::string_view text, const QueryPairs& query) {
    if (url::has_scheme(text) && !is_http_scheme(text.substr(0, text.find(':'))))
        throw Error(Error::Kind::Builder, std::string(text), "URL scheme is not allowed");
    url::Parts parts;
    try {
        parts = url::parse(text);
    } catch (const url::Invalid& e) {
        throw Error(Error::Kind::Builder, std::nullopt, e.what());
    }
    if (!query.empty()) {
        if (parts.has_query && !parts.query.empty())
            parts.query += '&';
        parts.query += form_urlencode(query);
        parts.has_query = true;
    }
    return parts;
}

}  // namespace

struct Response::Transfer {
    std::optional<host::http::Exchange> exchange;
    std::string final_url;
    std::optional<Clock::time_point> deadline;
    std::optional<detail::StallMeter> stall;
    std::chrono::seconds stall_limit{0};
    std::uint32_t stall_rate = 1;
    std::uint64_t received = 0;
    bool done = false;
    std::shared_ptr<void> trust_store;

    // How long the next wait of the transport may last, and whether its
    // running out means the stall rule (else the total time-out).
    std::pair<std::chrono::milliseconds, bool> next_wait() const {
        const auto now = Clock::now();
        std::optional<Clock::time_point> until = deadline;
        bool stall_first = false;
        if (stall) {
            const auto s = stall->deadline();
            if (!until || s < *until) {
                until = s;
                stall_first = true;
            }
        }
        if (!until)
            return {std::chrono::milliseconds(INT32_MAX), false};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
        return {std::max(left, std::chrono::milliseconds(1)), stall_first};
    }

    Error timed_out(Error::Kind kind, const std::string& at, bool stalled) const {
        return Error(kind, at, stalled ? stall_cause(stall_rate, stall_limit) : "operation timed out", true);
    }
};

Response::Response(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const noexcept {
    return t_->exchange->status();
}
std::optional<std::uint64_t> Response::content_length() const noexcept {
    return t_->exchange->content_length();
}
const std::string& Response::url() const noexcept {
    return t_->final_url;
}

std::optional<std::string> Response::header(std::string_view name) const {
    return last_header(t_->exchange->headers(), name);
}

void Response::read_chunks(const std::function<void(std::string_view)>& on_chunk) {
    Transfer& t = *t_;
    if (t.done)
        return;
    // The rule measures from here: a pause between head and body is not a stall.
    if (t.stall)
        t.stall->restart(Clock::now());
    // The chunks go from the transport's buffer to `on_chunk` as they are.
    std::uint64_t got = 0;
    const std::function<void(std::string_view)> count = [&](std::string_view chunk) {
        got += chunk.size();
        on_chunk(chunk);
    };
    for (;;) {
        // The transport's waits end only when nothing arrives: a body that
        // keeps trickling in is ended here.
        if (t.deadline && Clock::now() >= *t.deadline) {
            t.done = true;
            throw t.timed_out(Error::Kind::Body, t.final_url, false);
        }
        if (t.stall && Clock::now() >= t.stall->deadline()) {
            t.done = true;
            throw t.timed_out(Error::Kind::Body, t.final_url, true);
        }
        const auto [wait, stall_first] = t.next_wait();
        got = 0;
        bool more = false;
        try {
            more = t.exchange->read(count, wait);
        } catch (const host::http::Error& e) {
            t.done = true;
            if (e.failure() == host::http::Failure::TimedOut)
                throw t.timed_out(Error::Kind::Body, t.final_url, stall_first);
            throw Error(Error::Kind::Body, t.final_url, e.what());
        } catch (...) {
            t.done = true;
            throw;
        }
        if (!more)
            break;
        t.received += got;
        if (t.stall)
            t.stall->add(Clock::now(), got);
    }
    t.done = true;
    // A transport may end a body at the connection's close; a body shorter
    // than it was announced is a broken one.
    const auto length = t.exchange->content_length();
    if (length && t.received < *length)
        throw Error(Error::Kind::Body, t.final_url,
                    fmt::format("transfer closed with {} bytes remaining to read", *length - t.received));
}

// ---------------------------------------------------------------------------

Client::Client(ClientOptions options) : options_(std::move(options)) {
    for (const auto& h : options_.default_headers) check_header(h, std::nullopt);
    if (!valid_header_value(options_.user_agent))
        throw Error(Error::Kind::Builder, std::nullopt, "failed to parse header value");
    try {
        trust_store_ = trust::extra_ca_store(options_.extra_ca_pem);
    } catch (const std::invalid_argument& refused) {
        throw Error(Error::Kind::Builder, std::nullopt, refused.what());
    }
}

Response Client::send(const char* method, std::string_view url_text, const QueryPairs& query,
                      const Headers& headers, std::optional<std::string> body) const {
    url::Parts target = prepare_url(url_text, query);
    std::string current = target.text();
    Headers merged = merged_headers(options_, headers, current);

    auto t = std::make_unique<Response::Transfer>();
    const auto start = Clock::now();
    if (options_.timeout)
        t->deadline = start + *options_.timeout;
    if (options_.stall_timeout && options_.stall_timeout->count() > 0) {
        t->stall_limit = *options_.stall_timeout;
        t->stall_rate = std::max<std::uint32_t>(options_.stall_rate, 1);
        t->stall.emplace(t->stall_limit, t->stall_rate);
        t->stall->restart(start);
    }
    t->trust_store = trust_store_;

    // A request that starts on https stays there: a redirect to http would
    // send the client's id and headers in clear text.
    const bool secure = target.scheme == "https";
    std::string verb = method;
    for (int redirects = 0;; ++redirects) {
        if (t->deadline && Clock::now() >= *t->deadline)
            throw t->timed_out(Error::Kind::Request, current, false);
        host::http::Request request;
        request.method = verb;
        request.url = current;
        request.headers = merged;
        request.head_limit = kMaxHeadBytes;
        if (body)
            request.body = std::string_view(*body);
        if (t->trust_store)
            request.test_trust = {&trust::use_extra_ca_store, t->trust_store.get()};
        const auto [wait, stall_first] = t->next_wait();
        try {
            t->exchange.emplace(host::http::Exchange::send(request, wait));
        } catch (const host::http::Error& e) {
            if (e.failure() == host::http::Failure::TimedOut)
                throw t->timed_out(Error::Kind::Request, current, stall_first);
            if (e.failure() == host::http::Failure::HeadTooLarge)
                throw Error(Error::Kind::Request, current, "response header too large");
            throw Error(Error::Kind::Request, current, e.what());
        }
        const std::uint16_t status = t->exchange->status();
        const auto location = last_header(t->exchange->headers(), "location");
        if (!is_followed_redirect(status) || !location)
            break;

        url::Parts next;
        try {
            next = url::resolve(target, *location);
        } catch (const url::Invalid& e) {
            if (url::has_scheme(*location) &&
                !is_http_scheme(std::string_view(*location).substr(0, location->find(':'))))
                throw Error(Error::Kind::Builder, *location, "URL scheme is not allowed");
            throw Error(Error::Kind::Redirect, current, e.what());
        }
        if (!is_http_scheme(next.scheme) || (secure && next.scheme != "https"))
            throw Error(Error::Kind::Builder, next.text(), "URL scheme is not allowed");
        if (redirects + 1 > kMaxRedirects)
            throw Error(Error::Kind::Redirect, current, "too many redirects");
        // 301, 302 and 303 turn a POST into a GET without a body, as
        // browsers and libcurl do; 307 and 308 repeat the request as it was.
        if (status != 307 && status != 308 && verb == "POST") {
            verb = "GET";
            body.reset();
            std::erase_if(merged, [](const auto& h) {
                return ascii_iequals(h.first, "content-type") || ascii_iequals(h.first, "content-length");
            });
        }
        // Credentials are for the host they were given for.
        if (!ascii_iequals(next.host, target.host))
            std::erase_if(merged, [](const auto& h) {
                return ascii_iequals(h.first, "authorization") || ascii_iequals(h.first, "cookie");
            });
        target = std::move(next);
        current = target.text();
    }
    t->final_url = current;
    // An answer that has no body to read (HEAD-less statuses) is done already.
    const std::uint16_t status = t->exchange->status();
    if (status == 204 || status == 304)
        t->done = true;
    return Response(std::move(t));
}

}  // namespace updater::http
