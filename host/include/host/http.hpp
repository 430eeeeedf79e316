#pragma once
// HTTP exchanges on the system's own client: libcurl on Linux (with the
// environment's proxy variables), WinHTTP on Windows (with the system's proxy
// settings and its certificate store). This is the only place that talks to
// either library.
//
// One exchange is one request and its answer. Nothing is followed, retried,
// cached or remembered between exchanges (no redirects, no cookies): the
// update library's client decides which redirect to follow, how long to wait
// and what to call a failure, so its policy is the same on every system. TLS
// certificates and host names are always verified; there is no switch that
// turns that off.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// What went wrong, as far as the caller decides anything by it.
enum class Failure {
    CannotConnect,
    NameNotResolved,
    TimedOut,  // the wait given to the call passed
    Secure,    // TLS handshake or certificate refused
    ConnectionReset,
    InvalidUrl,
    HeadTooLarge,
    Other,
};

// A failed exchange. On Windows the text is the product's own English
// description of the system's code, then " (os error N)", the same on every
// Windows language and under Wine; on Linux it is libcurl's description.
class Error : public std::runtime_error {
  public:
    Error(Failure failure, const std::string& text) : std::runtime_error(text), failure_(failure) {}
    Failure failure() const noexcept { return failure_; }

  private:
    Failure failure_;
};

// A test build's own certificate authorities in place of the system's: called
// with the TLS library's context before the handshake (OpenSSL's SSL_CTX on
// Linux), where the caller puts its store. The product never sets one.
// WinHTTP has no such hook: on Windows it is ignored, and the tests trust
// their CA through the user's certificate store.
struct TestTrust {
    void (*apply)(void* tls_context, void* data) = nullptr;
    void* data = nullptr;
};

struct Request {
    std::string_view method;  // "GET" or "POST"
    // An absolute http or https address in its sent form: ASCII only,
    // without a fragment.
    std::string_view url;
    // Sent as given, in order. No User-Agent is added.
    Headers headers;
    std::optional<std::string_view> body;
    // Longest answer head accepted (status line and headers); a longer one
    // fails with HeadTooLarge.
    std::size_t head_limit = 64 * 1024;
    TestTrust test_trust;
};

// The answer's head, whichever library received it.
struct Head {
    std::uint16_t status = 0;
    // In arrival order, values without surrounding blanks.
    Headers headers;
    // None when the answer gives none or sends its body in chunks.
    std::optional<std::uint64_t> content_length;
};

class Exchange {
  public:
    // Sends the request and waits for the answer's status line and headers
    // (informational answers are skipped). `wait` bounds the whole call,
    // however slowly the head trickles in; when it passes, the call fails
    // with TimedOut.
    static Exchange send(const Request& request, std::chrono::milliseconds wait);

    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    std::uint16_t status() const noexcept { return head_.status; }
    const Headers& headers() const noexcept { return head_.headers; }
    std::optional<std::uint64_t> content_length() const noexcept { return head_.content_length; }

    // Waits up to `wait` for body bytes and hands those that have arrived to
    // `on_bytes`, in one or more pieces that are valid during the call only
    // (no copy of its own is kept). Returns false at the end of the body,
    // with nothing handed over. A wait that passes before a body byte
    // arrives fails with TimedOut, whatever else trickles in meanwhile (a
    // chunk-size line that never ends); an exception of `on_bytes` abandons
    // the exchange and is passed on unchanged.
    bool read(const std::function<void(std::string_view)>& on_bytes, std::chrono::milliseconds wait);

    struct Impl;

  private:
    Exchange(std::unique_ptr<Impl> impl, Head head);
    std::unique_ptr<Impl> impl_;
    Head head_;
};

}  // namespace host::http
