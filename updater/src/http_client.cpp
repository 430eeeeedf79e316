#include "updater/http_client.hpp"

#include "host/text.hpp"
#include "http_common.hpp"
#include "trust.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace updater::http {
namespace {

constexpr int kMaxRedirects = 10;
// The head of one answer: far beyond any real server's, far below memory.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw std::runtime_error("libcurl cannot start");
    });
}

using detail::check_header;
using detail::valid_header_value;
using host::text::ascii_iequals;

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// "scheme:" at the start, as an absolute address has it.
bool has_scheme(std::string_view url) {
    if (url.empty() || !((url[0] | 0x20) >= 'a' && (url[0] | 0x20) <= 'z'))
        return false;
    for (char c : url.substr(1)) {
        if (c == ':')
            return true;
        const bool ok = ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                        c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return false;
}

struct CurlUrl {
    CURLU* h = curl_url();
    ~CurlUrl() { curl_url_cleanup(h); }
    std::string get(CURLUPart part) const {
        char* out = nullptr;
        if (curl_url_get(h, part, &out, 0) != CURLUE_OK || !out)
            return {};
        std::string s(out);
        curl_free(out);
        return s;
    }
};

// Parses an absolute http(s) address and appends the query; returns the
// normalised address. Anything else is a builder error.
std::string prepare_url(std::string_view url, const QueryPairs& query) {
    if (!has_scheme(url))
        throw Error(Error::Kind::Builder, std::nullopt, "relative URL without a base");
    CurlUrl u;
    if (!u.h)
        throw std::bad_alloc();
    const std::string text(url);
    const CURLUcode rc = curl_url_set(u.h, CURLUPART_URL, text.c_str(),
                                      CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE);
    if (rc != CURLUE_OK)
        throw Error(Error::Kind::Builder, std::nullopt, curl_url_strerror(rc));
    const std::string scheme = u.get(CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https")
        throw Error(Error::Kind::Builder, u.get(CURLUPART_URL), "URL scheme is not allowed");
    // Fragments are never sent; the query goes at the end.
    curl_url_set(u.h, CURLUPART_FRAGMENT, nullptr, 0);
    std::string out = u.get(CURLUPART_URL);
    if (!query.empty()) {
        if (out.back() != '?')
            out += u.get(CURLUPART_QUERY).empty() ? '?' : '&';
        out += form_urlencode(query);
    }
    return out;
}

}  // namespace

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// One transfer: an easy handle driven by its own multi handle, so that the
// caller gets the answer's head first and then pulls the body.

struct Response::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    std::string request_url;
    std::optional<std::string> body;    // kept alive for the transfer
    std::shared_ptr<void> trust_store;  // the client's, kept for the transfer
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    // The stall limit in seconds, when the client set one, and its rate.
    long stall_seconds = 0;
    long stall_rate = 1;

    // Head of the answer being received; `final_head` once it is the answer
    // the caller gets (not an informational one, not a followed redirect).
    bool final_head = false;
    long status = 0;
    Headers block_headers;
    Headers head_headers;
    std::optional<std::uint64_t> content_length;
    std::string final_url;
    bool saw_redirect = false;
    // Bytes of the head being received, and whether it outgrew the limit.
    std::size_t head_bytes = 0;
    bool head_too_large = false;

    const std::function<void(std::string_view)>* sink = nullptr;
    std::exception_ptr sink_error;

    bool done = false;
    CURLcode result = CURLE_OK;

    ~Transfer() {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(header_list);
    }

    void take_head() {
        final_head = true;
        head_headers = block_headers;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        status = code;
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            content_length = static_cast<std::uint64_t>(length);
        char* eff = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff);
        final_url = eff ? eff : request_url;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::string_view line(data, size * n);
        if (line.starts_with("HTTP/"))
            t->head_bytes = 0;
        t->head_bytes += line.size();
        if (t->head_bytes > kMaxHeadBytes) {
            t->head_too_large = true;
            return 0;  // ends the transfer
        }
        if (line.starts_with("HTTP/")) {
            t->block_headers.clear();
        } else if (trim_blanks(line).empty()) {
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            // Redirects may still be followed and informational answers are
            // followed by the real one; those become final at the first body
            // byte or at the end of the transfer.
            if (code >= 300 && code < 400)
                t->saw_redirect = true;
            else if (code >= 200 && !t->final_head)
                t->take_head();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            t->block_headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                          std::string(trim_blanks(line.substr(colon + 1))));
        }
        return size * n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        auto* t = static_cast<Transfer*>(user);
        if (!t->final_head)
            t->take_head();
        // Until the caller asks for the body, curl keeps this chunk for later.
        if (!t->sink)
            return CURL_WRITEFUNC_PAUSE;
        try {
            (*t->sink)(std::string_view(data, size * n));
        } catch (...) {
            t->sink_error = std::current_exception();
            return 0;  // ends the transfer with a write error
        }
        return size * n;
    }

    // Drives the transfer until it ends or `enough()` holds, waiting for the
    // socket between rounds.
    template <class Pred>
    void run_until(Pred enough) {
        for (;;) {
            perform();
            if (done || enough())
                return;
            curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        }
    }

    void perform() {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            done = true;
            result = CURLE_FAILED_INIT;
            return;
        }
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                done = true;
                result = msg->data.result;
            }
        }
    }

    std::string cause() const {
        if (result == CURLE_OPERATION_TIMEDOUT && stall_seconds > 0 &&
            std::string_view(errbuf.data()).starts_with("Operation too slow"))
            return fmt::format("stalled: less than {} per second arrived for {} seconds",
                               stall_rate == 1 ? std::string("1 byte") : fmt::format("{} bytes", stall_rate),
                               stall_seconds);
        if (result == CURLE_OPERATION_TIMEDOUT)
            return "operation timed out";
        if (errbuf[0] != '\0') {
            std::string s(errbuf.data());
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            return s;
        }
        return curl_easy_strerror(result);
    }

    std::string current_url() const {
        char* eff = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &eff);
        return eff ? eff : request_url;
    }

    // The error for a transfer that ended before its final head arrived.
    Error request_error() const {
        const bool timeout = result == CURLE_OPERATION_TIMEDOUT;
        // A single header line beyond curl's own limit ends as "out of memory".
        if (head_too_large || result == CURLE_OUT_OF_MEMORY)
            return Error(Error::Kind::Request, current_url(), "response header too large");
        if (result == CURLE_TOO_MANY_REDIRECTS)
            return Error(Error::Kind::Redirect, current_url(), "too many redirects");
        if (saw_redirect && result == CURLE_UNSUPPORTED_PROTOCOL) {
            char* target = nullptr;
            curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target);
            return Error(Error::Kind::Builder, target ? std::string(target) : current_url(),
                         "URL scheme is not allowed");
        }
        if (saw_redirect && result == CURLE_URL_MALFORMAT)
            return Error(Error::Kind::Redirect, current_url(), cause());
        return Error(Error::Kind::Request, current_url(), cause(), timeout);
    }
};

Response::Response(std::unique_ptr<Transfer> transfer) : t_(std::move(transfer)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

std::uint16_t Response::status() const noexcept {
    return static_cast<std::uint16_t>(t_->status);
}
std::optional<std::uint64_t> Response::content_length() const noexcept {
    return t_->content_length;
}
const std::string& Response::url() const noexcept {
    return t_->final_url;
}

std::optional<std::string> Response::header(std::string_view name) const {
    std::optional<std::string> found;
    for (const auto& [k, v] : t_->head_headers)
        if (ascii_iequals(k, name))
            found = v;
    return found;
}

void Response::read_chunks(const std::function<void(std::string_view)>& on_chunk) {
    Transfer& t = *t_;
    if (t.done && t.result == CURLE_OK)
        return;  // the body was empty
    t.sink = &on_chunk;
    struct Reset {
        Transfer& t;
        ~Reset() { t.sink = nullptr; }
    } reset{t};
    // Hands over the chunk curl kept when the head arrived, then streams.
    curl_easy_pause(t.easy, CURLPAUSE_CONT);
    if (!t.done)
        t.run_until([&t] { return t.sink_error != nullptr; });
    if (t.sink_error) {
        auto e = t.sink_error;
        t.sink_error = nullptr;
        t.done = true;
        std::rethrow_exception(e);
    }
    if (t.result != CURLE_OK) {
        throw Error(Error::Kind::Body, t.final_url, t.cause(), t.result == CURLE_OPERATION_TIMEDOUT);
    }
}

// ---------------------------------------------------------------------------

Client::Client(ClientOptions options) : options_(std::move(options)) {
    global_init();
    for (const auto& h : options_.default_headers) check_header(h, std::nullopt);
    if (!valid_header_value(options_.user_agent))
        throw Error(Error::Kind::Builder, std::nullopt, "failed to parse header value");
    trust_store_ = trust::extra_ca_store(options_.extra_ca_pem);
}

Response Client::send(const char* method, std::string_view url, const QueryPairs& query,
                      const Headers& headers, std::optional<std::string> body) const {
    const std::string full_url = prepare_url(url, query);

    const Headers merged = detail::merged_headers(options_, headers, full_url);
    auto named = [&merged](std::string_view name) {
        return std::any_of(merged.begin(), merged.end(),
                           [&](const auto& h) { return ascii_iequals(h.first, name); });
    };

    auto t = std::make_unique<Response::Transfer>();
    t->request_url = full_url;
    t->body = std::move(body);
    t->trust_store = trust_store_;
    t->easy = curl_easy_init();
    t->multi = curl_multi_init();
    if (!t->easy || !t->multi)
        throw std::bad_alloc();

    for (const auto& [k, v] : merged) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = v.empty() ? k + ";" : k + ": " + v;
        curl_slist* next = curl_slist_append(t->header_list, line.c_str());
        if (!next)
            throw std::bad_alloc();
        t->header_list = next;
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (!named("expect"))
        t->header_list = curl_slist_append(t->header_list, "Expect:");

    CURL* e = t->easy;
    curl_easy_setopt(e, CURLOPT_URL, full_url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // A request that starts on https stays there: a redirect to http would
    // send the client's id and headers in clear text.
    const bool secure =
        full_url.size() >= 8 && ascii_iequals(std::string_view(full_url).substr(0, 8), "https://");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT must not be taken for the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf.data());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Response::Transfer::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Response::Transfer::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // One request per connection gains nothing from HTTP/2, and pausing a
    // transfer (done between the head and the body) is simplest on HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (options_.timeout)
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout->count()));
    if (options_.stall_timeout && options_.stall_timeout->count() > 0) {
        t->stall_seconds = static_cast<long>(options_.stall_timeout->count());
        t->stall_rate = static_cast<long>(std::max<std::uint32_t>(options_.stall_rate, 1));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, t->stall_rate);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, t->stall_seconds);
    }
    if (t->trust_store)
        trust::use_extra_ca_store(e, t->trust_store.get());
    if (std::strcmp(method, "POST") == 0) {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body->data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body->size()));
    } else {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    }
    curl_multi_add_handle(t->multi, e);

    t->run_until([&t] { return t->final_head; });
    if (!t->final_head) {
        if (t->result == CURLE_OK)
            t->take_head();  // an answer without a body
        else
            throw t->request_error();
    }
    return Response(std::move(t));
}

}  // namespace updater::http
