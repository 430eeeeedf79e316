#include "host/http.hpp"

#include <fmt/format.h>
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "host/wide.hpp"

namespace host::http {
namespace {

// WinHTTP handles: session, connection and request alike.
struct Internet {
    HINTERNET h = nullptr;
    Internet() = default;
    explicit Internet(HINTERNET handle) : h(handle) {}
    Internet(Internet&& other) noexcept : h(std::exchange(other.h, nullptr)) {}
    Internet& operator=(Internet&& other) noexcept {
        if (this != &other) {
            if (h)
                WinHttpCloseHandle(h);
            h = std::exchange(other.h, nullptr);
        }
        return *this;
    }
    ~Internet() {
        if (h)
            WinHttpCloseHandle(h);
    }
};

constexpr std::size_t kReadSize = 256 * 1024;

// WSAETIMEDOUT, without the socket headers.
constexpr DWORD kSocketTimedOut = 10060;

// The product's English descriptions of the WinHTTP codes a user meets; the
// system's own texts differ by language and under Wine.
Error error_for(DWORD code, DWORD secure_flags = 0) {
    auto make = [code](Failure failure, std::string_view text) {
        return Error(failure, fmt::format("{} (os error {})", text, code));
    };
    switch (code) {
        case ERROR_WINHTTP_TIMEOUT:
        case kSocketTimedOut:  // Wine passes on the socket's own code
            return make(Failure::TimedOut, "the operation timed out");
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            return make(Failure::NameNotResolved, "the server name or address could not be resolved");
        case ERROR_WINHTTP_CANNOT_CONNECT:
            return make(Failure::CannotConnect, "a connection with the server could not be established");
        case ERROR_WINHTTP_CONNECTION_ERROR:
            return make(Failure::ConnectionReset, "the connection with the server was reset");
        case ERROR_WINHTTP_INVALID_URL:
            return make(Failure::InvalidUrl, "the URL is invalid");
        case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
            return make(Failure::InvalidUrl, "the URL does not use a recognized protocol");
        case ERROR_WINHTTP_REDIRECT_FAILED:
            return make(Failure::Other, "the redirection failed");
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
        case ERROR_WINHTTP_HEADER_COUNT_EXCEEDED:
            return make(Failure::HeadTooLarge, "response header too large");
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
            return make(Failure::Other, "the server response could not be parsed");
        case ERROR_WINHTTP_OPERATION_CANCELLED:
            return make(Failure::Other, "the operation was cancelled");
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            return make(Failure::Secure,
                        "invalid peer certificate: the certificate has expired or is not yet valid");
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            return make(Failure::Secure,
                        "invalid peer certificate: the certificate is not valid for the server name");
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            return make(Failure::Secure,
                        "invalid peer certificate: the certificate authority is not trusted");
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
            return make(Failure::Secure, "invalid peer certificate: revocation could not be checked");
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
            return make(Failure::Secure, "invalid peer certificate: the certificate was revoked");
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
            return make(Failure::Secure, "invalid peer certificate");
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
            return make(Failure::Secure, "the server asks for a client certificate");
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            return make(Failure::Secure, "a secure channel could not be established");
        case ERROR_WINHTTP_SECURE_FAILURE:
            // The status callback has told which check failed.
            if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
                return error_for(ERROR_WINHTTP_SECURE_INVALID_CA);
            if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
                return error_for(ERROR_WINHTTP_SECURE_CERT_CN_INVALID);
            if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
                return error_for(ERROR_WINHTTP_SECURE_CERT_DATE_INVALID);
            if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
                return error_for(ERROR_WINHTTP_SECURE_CERT_REVOKED);
            if (secure_flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
                return error_for(ERROR_WINHTTP_SECURE_CERT_REV_FAILED);
            return make(Failure::Secure,
                        "a security error occurred (the certificate or the TLS handshake was refused)");
        default:
            return make(Failure::Other, "the request failed");
    }
}

[[noreturn]] void fail(DWORD secure_flags = 0) {
    throw error_for(GetLastError(), secure_flags);
}

// The system's proxy settings, as the browser and every other program use
// them: automatic (Windows 8.1 and later) where the system knows it, else
// the default proxy setting. Asynchronous, so that a call can be given up at
// its deadline (see Shared below).
HINTERNET session() {
    static std::once_flag once;
    static HINTERNET handle = nullptr;
    static DWORD open_error = 0;
    std::call_once(once, [] {
        handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (!handle)
            handle = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
        if (!handle)
            open_error = GetLastError();
    });
    if (!handle)
        throw error_for(open_error);
    return handle;
}

int wait_ms(std::chrono::milliseconds wait) {
    // WinHTTP reads 0 as "no limit": the shortest wait is one millisecond.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(wait.count(), 1, INT_MAX));
}

std::string_view trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> parse_length(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// What a request's status callback shares with its exchange: the outcome of
// the one call in flight, and what WinHTTP may still read or write after the
// exchange gave a call up (the body it sends, the buffer it reads into).
// WinHTTP's time-outs bound each wait for the network, so bytes that trickle
// in would keep a blocking call going for ever; the exchange instead waits
// for the callback until its own deadline and then closes the request, which
// cancels the call. Two holders: the exchange, and WinHTTP until its last
// callback for the request (the handle closing).
struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;  // the call in flight has completed
    DWORD error = 0;    // its error code, 0 when it succeeded
    DWORD count = 0;    // the bytes it found available or read
    DWORD secure_flags = 0;
    std::string body;
    std::vector<char> buffer;
    std::atomic<int> holders{2};

    void release() {
        if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
        auto* shared = reinterpret_cast<Shared*>(context);
        if (!shared)
            return;
        if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
            shared->release();
            return;
        }
        const std::lock_guard lock(shared->mutex);
        switch (status) {
            case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
                if (info && length >= sizeof(DWORD))
                    shared->secure_flags = *static_cast<DWORD*>(info);
                return;
            case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
            case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
                shared->count = 0;
                break;
            case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
                shared->count = info && length >= sizeof(DWORD) ? *static_cast<DWORD*>(info) : 0;
                break;
            case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
                shared->count = length;
                break;
            case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
                shared->error = info ? static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError
                                     : static_cast<DWORD>(ERROR_WINHTTP_INTERNAL_ERROR);
                break;
            default:
                return;
        }
        shared->done = true;
        shared->changed.notify_all();
    }
};

}  // namespace

struct Exchange::Impl {
    using Clock = std::chrono::steady_clock;

    std::size_t head_limit = 0;
    Internet connection;
    HINTERNET request = nullptr;
    Shared* shared = new Shared;
    // Whether WinHTTP will call back when the request closes (and then let
    // go of `shared`).
    bool called_back = false;
    Head head;

    ~Impl() { close(); }

    // Closes the request, cancelling a call in flight, and lets go of
    // `shared` (WinHTTP lets go of it after its last callback).
    void close() {
        if (request)
            WinHttpCloseHandle(std::exchange(request, nullptr));
        if (Shared* s = std::exchange(shared, nullptr)) {
            if (!called_back)
                s->release();
            s->release();
        }
    }

    void set_wait(std::chrono::milliseconds wait) {
        const int ms = wait_ms(wait);
        if (!WinHttpSetTimeouts(request, ms, ms, ms, ms))
            fail();
        // The wait for the answer's head has a setting of its own.
        DWORD head_ms = static_cast<DWORD>(ms);
        WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head_ms, sizeof head_ms);
    }

    // Before each call: its callback may come before the call returns.
    void begin() {
        if (!request)
            throw error_for(ERROR_WINHTTP_OPERATION_CANCELLED);
        const std::lock_guard lock(shared->mutex);
        shared->done = false;
        shared->error = 0;
        shared->count = 0;
    }

    // The outcome of the call begun, awaited until `until`; when that passes
    // first, the request is closed and the call fails as timed out.
    DWORD await(Clock::time_point until) {
        std::unique_lock lock(shared->mutex);
        if (!shared->changed.wait_until(lock, until, [this] { return shared->done; })) {
            lock.unlock();
            close();
            throw error_for(ERROR_WINHTTP_TIMEOUT);
        }
        if (shared->error != 0)
            throw error_for(shared->error, shared->secure_flags);
        return shared->count;
    }

    // A call that failed at once, before anything was sent to the callback.
    [[noreturn]] void failed_call() {
        const DWORD code = GetLastError();
        DWORD flags = 0;
        {
            const std::lock_guard lock(shared->mutex);
            flags = shared->secure_flags;
        }
        throw error_for(code, flags);
    }

    void read_head() {
        DWORD code = 0;
        DWORD size = sizeof code;
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &code, &size, WINHTTP_NO_HEADER_INDEX))
            fail();
        head.status = static_cast<std::uint16_t>(code);

        DWORD bytes = 0;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr,
                            &bytes, WINHTTP_NO_HEADER_INDEX);
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            fail();
        std::wstring raw(bytes / sizeof(wchar_t) + 1, L'\0');
        bytes = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                 raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX))
            fail();
        raw.resize(bytes / sizeof(wchar_t));
        const std::string text = host::win32::narrow(raw);
        if (text.size() > head_limit)
            throw error_for(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW);

        bool chunked = false;
        std::optional<std::uint64_t> length;
        std::size_t pos = text.find('\n');  // the status line comes first
        while (pos != std::string::npos && pos + 1 < text.size()) {
            const std::size_t end = text.find('\n', pos + 1);
            const std::string_view line = std::string_view(text).substr(
                pos + 1, end == std::string::npos ? std::string::npos : end - pos - 1);
            pos = end;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            const std::string_view name = trim_blanks(line.substr(0, colon));
            const std::string_view value = trim_blanks(line.substr(colon + 1));
            head.headers.emplace_back(std::string(name), std::string(value));
            if (name.size() == 14 && _strnicmp(name.data(), "content-length", 14) == 0)
                length = parse_length(value);
            else if (name.size() == 17 && _strnicmp(name.data(), "transfer-encoding", 17) == 0)
                chunked = true;
        }
        // A body sent in chunks ends with its last chunk, whatever a length says.
        if (!chunked)
            head.content_length = length;
    }
};

Exchange::Exchange(std::unique_ptr<Impl> impl, Head head) : impl_(std::move(impl)), head_(std::move(head)) {}
Exchange::Exchange(Exchange&&) noexcept = default;
Exchange& Exchange::operator=(Exchange&&) noexcept = default;
Exchange::~Exchange() = default;

Exchange Exchange::send(const Request& request, std::chrono::milliseconds wait) {
    const auto until = Impl::Clock::now() + wait;
    const std::wstring url = host::win32::widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        fail();
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)
        throw error_for(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
    const std::wstring host_name(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring object(parts.lpszUrlPath, parts.dwUrlPathLength);
    object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (object.empty())
        object = L"/";

    const std::string_view body = request.body.value_or(std::string_view{});
    if (body.size() > MAXDWORD)
        throw Error(Failure::Other, "request body too large");

    auto impl = std::make_unique<Impl>();
    impl->head_limit = request.head_limit;
    impl->connection = Internet(WinHttpConnect(session(), host_name.c_str(), parts.nPort, 0));
    if (!impl->connection.h)
        fail();
    const std::wstring method = host::win32::widen(request.method);
    // The address comes already in its sent form: WinHTTP must not escape it again.
    DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY;
    if (parts.nScheme == INTERNET_SCHEME_HTTPS)
        flags |= WINHTTP_FLAG_SECURE;
    impl->request = WinHttpOpenRequest(impl->connection.h, method.c_str(), object.c_str(), nullptr,
                                       WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!impl->request)
        fail();
    HINTERNET h = impl->request;

    auto context = reinterpret_cast<DWORD_PTR>(impl->shared);
    if (!WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context))
        fail();
    if (WinHttpSetStatusCallback(h, &Shared::on_status,
                                 WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS |
                                     WINHTTP_CALLBACK_FLAG_SECURE_FAILURE | WINHTTP_CALLBACK_FLAG_HANDLES,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK)
        fail();
    impl->called_back = true;

    // Redirects are the caller's to follow; cookies are never kept.
    DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features))
        fail();
    DWORD head_limit = static_cast<DWORD>(std::min<std::size_t>(request.head_limit, MAXDWORD));
    WinHttpSetOption(h, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &head_limit, sizeof head_limit);
    impl->set_wait(wait);

    if (!request.headers.empty()) {
        std::wstring lines;
        for (const auto& [name, value] : request.headers) {
            lines += host::win32::widen(name);
            lines += L": ";
            lines += host::win32::widen(value);
            lines += L"\r\n";
        }
        if (!WinHttpAddRequestHeaders(h, lines.c_str(), static_cast<DWORD>(lines.size()),
                                      WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
            fail();
    }

    // WinHTTP sends the body from memory that outlives a call given up.
    impl->shared->body.assign(body);
    const auto body_size = static_cast<DWORD>(body.size());
    impl->begin();
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            body.empty() ? WINHTTP_NO_REQUEST_DATA : impl->shared->body.data(), body_size,
                            body_size, context))
        impl->failed_call();
    impl->await(until);
    impl->begin();
    if (!WinHttpReceiveResponse(h, nullptr))
        impl->failed_call();
    impl->await(until);
    impl->read_head();
    Head head = std::move(impl->head);
    return Exchange(std::move(impl), std::move(head));
}

bool Exchange::read(const std::function<void(std::string_view)>& on_bytes, std::chrono::milliseconds wait) {
    Impl& t = *impl_;
    const auto until = Impl::Clock::now() + wait;
    t.begin();
    t.set_wait(wait);
    if (!WinHttpQueryDataAvailable(t.request, nullptr))
        t.failed_call();
    const DWORD available = t.await(until);
    if (available == 0)
        return false;
    // WinHTTP copies into a buffer of the caller's: one per exchange, reused.
    std::vector<char>& buffer = t.shared->buffer;
    if (buffer.empty())
        buffer.resize(kReadSize);
    const auto want = static_cast<DWORD>(std::min<std::size_t>(available, buffer.size()));
    t.begin();
    if (!WinHttpReadData(t.request, buffer.data(), want, nullptr))
        t.failed_call();
    const DWORD got = t.await(until);
    if (got == 0)
        return false;
    on_bytes(std::string_view(buffer.data(), got));
    return true;
}

}  // namespace host::http
