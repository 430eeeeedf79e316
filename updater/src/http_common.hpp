#pragma once
// What the HTTP client does alike on every system, whatever carries the
// requests: header rules and the headers a request sends.
#include "updater/http_client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace updater::http::detail {

// RFC 9110 token characters.
bool valid_header_name(std::string_view name);
// Visible characters, blanks and any byte above 0x7F; no line breaks or other
// control characters, which would let a value inject headers.
bool valid_header_value(std::string_view value);
// Throws Error (Builder) for a header that is not a valid one.
void check_header(const std::pair<std::string, std::string>& h, const std::optional<std::string>& url);

// The request's own headers, then the client's default headers and its user
// agent where the request names no header of the same name; each checked.
Headers merged_headers(const ClientOptions& options, const Headers& headers, const std::string& url);

// post_json's headers: Content-Type application/json unless the caller set one.
Headers with_json_type(Headers headers);

}  // namespace updater::http::detail
