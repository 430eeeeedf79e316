#include "updater/http_client.hpp"

#include "host/text.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#ifdef TOVRANE_TEST_TRUST
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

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

#ifdef TOVRANE_TEST_TRUST
std::mutex g_test_ca_mutex;
std::string g_test_ca_pem;
#endif

using host::text::ascii_iequals;

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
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

#ifdef TOVRANE_TEST_TRUST
// A store of the system's default CAs plus the PEM certificates given.
std::shared_ptr<void> make_trust_store(const std::string& pem) {
    X509_STORE* store = X509_STORE_new();
    if (!store)
        throw std::bad_alloc();
    std::shared_ptr<void> owner(store, [](void* p) { X509_STORE_free(static_cast<X509_STORE*>(p)); });
    X509_STORE_set_default_paths(store);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        throw std::bad_alloc();
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (added == 0)
        throw Error(Error::Kind::Builder, std::nullopt, "no certificate in the extra CA text");
    return owner;
}

CURLcode use_trust_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}
#endif

}  // namespace

// ---------------------------------------------------------------------------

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

#ifdef TOVRANE_TEST_TRUST
void trust_extra_ca_for_tests(std::string pem) {
    std::lock_guard lock(g_test_ca_mutex);
    g_test_ca_pem = std::move(pem);
}
#endif

// ---------------------------------------------------------------------------
// One transfer: an easy handle driven by its own multi handle, so that the
// caller gets the answer's head first and then pulls the body.

struct Response::Transfer {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    std::string request_url;
    std::optional<std::string> body;  // kept alive for the transfer
#ifdef TOVRANE_TEST_TRUST
    std::shared_ptr<void> trust_store;
#endif
    std::array<char, CURL_ERROR_SIZE> errbuf{};
    // The stall limit in seconds, when the client set one.
    long stall_seconds = 0;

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
            return fmt::format("stalled: less than 1 byte per second arrived for {} seconds", stall_seconds);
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

std::string Response::read_all(std::size_t limit) {
    auto too_large = [&] {
        return Error(Error::Kind::Body, t_->final_url,
                     fmt::format("response body is larger than {} bytes", limit));
    };
    // An announced length over the cap fails before anything is read.
    if (t_->content_length && *t_->content_length > limit)
        throw too_large();
    std::string body;
    if (t_->content_length)
        body.reserve(*t_->content_length);
    read_chunks([&](std::string_view chunk) {
        if (chunk.size() > limit - body.size())
            throw too_large();
        body.append(chunk);
    });
    return body;
}

// ---------------------------------------------------------------------------

Client::Client(ClientOptions options) : options_(std::move(options)) {
    global_init();
    for (const auto& h : options_.default_headers) check_header(h, std::nullopt);
    if (!valid_header_value(options_.user_agent))
        throw Error(Error::Kind::Builder, std::nullopt, "failed to parse header value");
#ifdef TOVRANE_TEST_TRUST
    if (options_.extra_ca_pem.empty()) {
        std::lock_guard lock(g_test_ca_mutex);
        options_.extra_ca_pem = g_test_ca_pem;
    }
    if (!options_.extra_ca_pem.empty())
        trust_store_ = make_trust_store(options_.extra_ca_pem);
#endif
}

Response Client::get(std::string_view url, const QueryPairs& query, const Headers& headers) const {
    return send("GET", url, query, headers, std::nullopt);
}

Response Client::post_json(std::string_view url, std::string json_body, const Headers& headers) const {
    Headers all = headers;
    const bool has_type = std::any_of(all.begin(), all.end(),
                                      [](const auto& h) { return ascii_iequals(h.first, "content-type"); });
    if (!has_type)
        all.emplace_back("Content-Type", "application/json");
    return send("POST", url, {}, all, std::move(json_body));
}

Response Client::send(const char* method, std::string_view url, const QueryPairs& query,
                      const Headers& headers, std::optional<std::string> body) const {
    const std::string full_url = prepare_url(url, query);

    // Request headers win over default headers of the same name.
    Headers merged = headers;
    auto named = [&merged](std::string_view name) {
        return std::any_of(merged.begin(), merged.end(),
                           [&](const auto& h) { return ascii_iequals(h.first, name); });
    };
    for (const auto& h : options_.default_headers)
        if (!named(h.first))
            merged.push_back(h);
    if (!options_.user_agent.empty() && !named("user-agent"))
        merged.emplace_back("User-Agent", options_.user_agent);
    for (const auto& h : merged) check_header(h, full_url);

    auto t = std::make_unique<Response::Transfer>();
    t->request_url = full_url;
    t->body = std::move(body);
#ifdef TOVRANE_TEST_TRUST
    t->trust_store = trust_store_;
#endif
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
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, t->stall_seconds);
    }
#ifdef TOVRANE_TEST_TRUST
    if (t->trust_store) {
        // Test-only path: the client's own store replaces curl's CA loading.
        // Verification of peer and host name stays on.
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t->trust_store.get());
    }
#endif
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
