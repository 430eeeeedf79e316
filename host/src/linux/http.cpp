#include "host/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>

namespace host::http {
namespace {

using Clock = std::chrono::steady_clock;

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            throw Error(Failure::Other, "libcurl cannot start");
    });
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

Error timed_out() {
    return Error(Failure::TimedOut, "operation timed out");
}

Failure failure_of(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::TimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Failure::NameNotResolved;
        case CURLE_COULDNT_CONNECT:
            return Failure::CannotConnect;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE:
            return Failure::Secure;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
            return Failure::ConnectionReset;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return Failure::InvalidUrl;
        default:
            return Failure::Other;
    }
}

}  // namespace

// One transfer: an easy handle driven by its own multi handle, so that the
// caller gets the answer's head first and then pulls the body.
struct Exchange::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* header_list = nullptr;
    TestTrust trust;
    std::size_t head_limit = 0;
    std::array<char, CURL_ERROR_SIZE> errbuf{};

    // The head of the answer being received; `final_head` once it is not an
    // informational one.
    bool final_head = false;
    Headers block_headers;
    Head head;
    std::size_t head_bytes = 0;
    bool head_too_large = false;

    // Set during read(): body bytes go straight from curl's buffer to it.
    const std::function<void(std::string_view)>* sink = nullptr;
    bool delivered = false;
    bool paused = false;
    std::exception_ptr sink_error;

    bool done = false;
    CURLcode result = CURLE_OK;

    ~Impl() {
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
        head.headers = block_headers;
        long code = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
        head.status = static_cast<std::uint16_t>(code);
        curl_off_t length = -1;
        if (curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.content_length = static_cast<std::uint64_t>(length);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
        auto* t = static_cast<Impl*>(user);
        const std::string_view line(data, size * n);
        if (line.starts_with("HTTP/")) {
            t->head_bytes = 0;
            t->block_headers.clear();
        }
        t->head_bytes += line.size();
        if (t->head_bytes > t->head_limit) {
            t->head_too_large = true;
            return 0;  // ends the transfer
        }
        if (trim_blanks(line).empty()) {
            long code = 0;
            curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
            // An informational answer is followed by the real one.
            if (code >= 200 && !t->final_head)
                t->take_head();
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            t->block_headers.emplace_back(std::string(trim_blanks(line.substr(0, colon))),
                                          std::string(trim_blanks(line.substr(colon + 1))));
        }
        return size * n;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
        auto* t = static_cast<Impl*>(user);
        if (!t->final_head)
            t->take_head();
        // Until the caller reads, curl keeps this chunk for later.
        if (!t->sink) {
            t->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        try {
            (*t->sink)(std::string_view(data, size * n));
        } catch (...) {
            t->sink_error = std::current_exception();
            return 0;  // ends the transfer with a write error
        }
        t->delivered = true;
        return size * n;
    }

    static CURLcode on_tls_context(CURL*, void* tls_context, void* user) {
        const auto* t = static_cast<Impl*>(user);
        t->trust.apply(tls_context, t->trust.data);
        return CURLE_OK;
    }

    void perform() {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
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

    // Drives the transfer until it ends or `enough()` holds; TimedOut when
    // `until` passes first.
    template <class Pred>
    void run_until(Pred enough, Clock::time_point until) {
        for (;;) {
            perform();
            if (done || enough())
                return;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                throw timed_out();
            curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)),
                            nullptr);
        }
    }

    Error error() const {
        // A single header line beyond curl's own limit ends as "out of memory".
        if (head_too_large || result == CURLE_OUT_OF_MEMORY)
            return Error(Failure::HeadTooLarge, "response header too large");
        std::string text(errbuf.data());
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        if (text.empty())
            text = curl_easy_strerror(result);
        return Error(failure_of(result), text);
    }
};

Exchange::Exchange(std::unique_ptr<Impl> impl, Head head) : impl_(std::move(impl)), head_(std::move(head)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

Exchange Exchange::send(const Request& request, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    global_init();
    auto t = std::make_unique<Impl>();
    t->easy = curl_easy_init();
    t->multi = curl_multi_init();
    if (!t->easy || !t->multi)
        throw std::bad_alloc();
    t->head_limit = request.head_limit;
    t->trust = request.test_trust;

    bool expect_named = false;
    for (const auto& [name, value] : request.headers) {
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        curl_slist* next = curl_slist_append(t->header_list, line.c_str());
        if (!next)
            throw std::bad_alloc();
        t->header_list = next;
        expect_named = expect_named || (name.size() == 6 && curl_strnequal(name.c_str(), "expect", 6));
    }
    // No "Expect: 100-continue" round trip for larger bodies.
    if (!expect_named) {
        curl_slist* next = curl_slist_append(t->header_list, "Expect:");
        if (!next)
            throw std::bad_alloc();
        t->header_list = next;
    }

    CURL* e = t->easy;
    const std::string url(request.url);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A proxy's answer to CONNECT must not be taken for the server's head.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf.data());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024L);
    // One request per connection gains nothing from HTTP/2, and pausing a
    // transfer (done between the head and the body) is simplest on HTTP/1.1.
    curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (t->trust.apply) {
        // The caller's store replaces curl's CA loading; verification of the
        // peer and its name stays on.
        curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, &Impl::on_tls_context);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, t.get());
    }
    if (request.method == "POST") {
        const std::string_view body = request.body.value_or(std::string_view{});
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        // A copy: the caller's body need not outlive the call.
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.empty() ? "" : body.data());
    } else if (request.method == "GET") {
        curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        throw Error(Failure::Other, "unsupported method " + std::string(request.method));
    }
    curl_multi_add_handle(t->multi, e);

    t->run_until([&t] { return t->final_head; }, until);
    if (!t->final_head) {
        if (t->result != CURLE_OK)
            throw t->error();
        t->take_head();  // an answer without a body
    }
    Head head = std::move(t->head);
    return Exchange(std::move(t), std::move(head));
}

bool Exchange::read(const std::function<void(std::string_view)>& on_bytes, std::chrono::milliseconds wait) {
    Impl& t = *impl_;
    const auto until = Clock::now() + wait;
    t.sink = &on_bytes;
    t.delivered = false;
    struct Reset {
        Impl& t;
        ~Reset() { t.sink = nullptr; }
    } reset{t};
    if (t.paused) {
        // Hands over the chunk curl kept when the head arrived.
        t.paused = false;
        curl_easy_pause(t.easy, CURLPAUSE_CONT);
    }
    if (!t.delivered && !t.sink_error && !t.done)
        t.run_until([&t] { return t.delivered || t.sink_error != nullptr; }, until);
    if (t.sink_error) {
        t.done = true;
        std::rethrow_exception(std::exchange(t.sink_error, nullptr));
    }
    if (t.delivered)
        return true;
    if (t.result != CURLE_OK)
        throw t.error();
    return false;
}

}  // namespace host::http
