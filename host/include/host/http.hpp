#pragma once
// HTTP exchanges on the system's own client: on Windows WinHTTP, with the
// system's proxy settings and its certificate store. (The Linux build has
// its client in the update library and no backend here.)
//
// One exchange is one request and its answer. Nothing is followed, retried,
// cached or remembered between exchanges (no redirects, no cookies): the
// update library's client decides which redirect to follow, so its policy is
// the same on every system. TLS certificates and host names are always
// verified; there is no switch that turns that off.
#include <chrono>
#include <cstddef>
#include <cstdint>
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

// A failed exchange. The text is the product's own English description of
// the system's code, then " (os error N)"; the same on every Windows
// language and under Wine.
class Error : public std::runtime_error {
  public:
    Error(Failure failure, const std::string& text) : std::runtime_error(text), failure_(failure) {}
    Failure failure() const noexcept { return failure_; }

  private:
    Failure failure_;
};

struct Request {
    std::string_view method;  // "GET" or "POST"
    // An absolute http or https address in its sent form: ASCII only,
    // without a fragment.
    std::string_view url;
    // Sent as given, in order. No User-Agent is added.
    Headers headers;
    std::optional<std::string_view> body;
};

// Longest answer head accepted; a longer one fails with HeadTooLarge.
inline constexpr std::size_t kMaxHeadBytes = 64 * 1024;

class Exchange {
  public:
    // Sends the request and waits for the answer's status line and headers
    // (informational answers are skipped). `wait` bounds every single wait
    // of the call: name lookup, connecting, sending, receiving.
    static Exchange send(const Request& request, std::chrono::milliseconds wait);

    Exchange(Exchange&&) noexcept;
    Exchange& operator=(Exchange&&) noexcept;
    ~Exchange();

    std::uint16_t status() const noexcept;
    // The answer's headers in arrival order, values without surrounding blanks.
    const Headers& headers() const noexcept;
    std::optional<std::uint64_t> content_length() const noexcept;

    // Copies body bytes that have arrived into `buffer`, waiting up to `wait`
    // for the first of them; 0 at the end of the body.
    std::size_t read(char* buffer, std::size_t size, std::chrono::milliseconds wait);

    struct Impl;

  private:
    explicit Exchange(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace host::http
