#pragma once
// The HTTP client of the update library and of the daemon stop, on the
// system's transport (host/http.hpp: libcurl on Linux, WinHTTP on Windows),
// whose redirect, time-out, stall and size rules are its own and the same on
// every system. A Client
// is immutable once built and may be used by any number of threads at once;
// every request gets its own transfer.
//
// Only http and https addresses are fetched, for the request and for every
// redirect. TLS certificates and host names are always verified.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace updater::http {

using Headers = std::vector<std::pair<std::string, std::string>>;
using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// A failed request. The text is the kind's phrase, then " for url (...)" when
// the failure concerns a request, then ": " and the cause when there is one.
class Error : public std::exception {
  public:
    enum class Kind {
        Builder,   // "builder error": unusable address, scheme or header
        Request,   // "error sending request": nothing usable came back
        Redirect,  // "error following redirect"
        Body,      // "request or response body error"
        Decode,    // "error decoding response body"
    };

    Error(Kind kind, std::optional<std::string> url, std::string cause, bool timeout = false);

    Kind kind() const noexcept { return kind_; }
    const std::optional<std::string>& url() const noexcept { return url_; }
    const std::string& cause() const noexcept { return cause_; }
    bool is_timeout() const noexcept { return timeout_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

  private:
    Kind kind_;
    std::optional<std::string> url_;
    std::string cause_;
    bool timeout_;
    std::string message_;
};

std::string_view kind_phrase(Error::Kind kind) noexcept;

struct ClientOptions {
    // Sent as User-Agent unless a request names its own; empty sends none.
    std::string user_agent;
    // Sent with every request unless the request names the same header.
    Headers default_headers;
    // Whole request: connecting, sending, and reading the answer to its end.
    std::optional<std::chrono::milliseconds> timeout;
    // Ends a request that receives less than `stall_rate` bytes per second
    // for this long (the cause reads "stalled: less than 1 byte per second
    // arrived for {} seconds", or "... less than {} bytes per second ..."),
    // however long a request that keeps moving takes. The rate is taken over
    // the last few seconds, so bursts with pauses between them count at their
    // average. A transfer paused between its head and the reading of its body
    // is not measured.
    std::optional<std::chrono::seconds> stall_timeout;
    std::uint32_t stall_rate = 1;
    // PEM certificates trusted in addition to the system's, honoured only
    // where the test build's trust is linked (tovrane_updater_test_trust):
    // the product's client refuses any (Error, Builder) and trusts the
    // system's certificate authorities alone. On Windows the test build
    // ignores it: WinHTTP trusts the system's store only, and the tests add
    // their CA to the user's store instead.
    std::string extra_ca_pem;
};

class Response;

class Client {
  public:
    // Throws Error (Builder) when a default header is not a valid header.
    explicit Client(ClientOptions options);

    // GET with `query` appended in application/x-www-form-urlencoded form.
    // Returns once the final answer's status line and headers have arrived;
    // throws Error when the address is unusable or no answer arrives.
    Response get(std::string_view url, const QueryPairs& query = {}, const Headers& headers = {}) const;
    // POST of a JSON text with Content-Type application/json.
    Response post_json(std::string_view url, std::string json_body, const Headers& headers = {}) const;

    const ClientOptions& options() const noexcept { return options_; }

  private:
    Response send(const char* method, std::string_view url, const QueryPairs& query, const Headers& headers,
                  std::optional<std::string> body) const;

    ClientOptions options_;
    // With extra_ca_pem in a test build: the system's CAs plus the extra
    // ones, built once and shared by every request of this client (handed to
    // the transport; none on Windows).
    std::shared_ptr<void> trust_store_;
};

using SharedClient = std::shared_ptr<const Client>;

// An answer whose body has not been read yet. Dropping it without reading the
// body abandons the transfer (and the connection).
class Response {
  public:
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    std::uint16_t status() const noexcept;
    // The body length the answer announced, when it announced one.
    std::optional<std::uint64_t> content_length() const noexcept;
    // The address that gave this answer (after redirects).
    const std::string& url() const noexcept;
    // The last value of a header of the final answer (name compared ignoring
    // ASCII case), without surrounding blanks.
    std::optional<std::string> header(std::string_view name) const;

    // Reads the body to its end, handing each chunk to `on_chunk` as it
    // arrives. A failed read throws Error (Body); an exception thrown by
    // `on_chunk` ends the transfer and is passed on unchanged.
    void read_chunks(const std::function<void(std::string_view)>& on_chunk);
    // Reads the whole body; more than `limit` bytes is an Error (Body).
    std::string read_all(std::size_t limit);

    struct Transfer;

  private:
    friend class Client;
    explicit Response(std::unique_ptr<Transfer> transfer);
    std::unique_ptr<Transfer> t_;
};

// Pairs in application/x-www-form-urlencoded form: UTF-8 bytes, ASCII letters,
// digits and "*-._" kept, space as "+", every other byte as "%XX".
std::string form_urlencode(const QueryPairs& pairs);

// The standard reason phrase of a status code, if it has one.
std::optional<std::string_view> reason_phrase(std::uint16_t status) noexcept;
// "404 Not Found"; "599 <unknown status code>" for a code without a phrase.
std::string status_text(std::uint16_t status);

}  // namespace updater::http
