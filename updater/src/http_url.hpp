#pragma once
// Absolute http(s) addresses in the form they are sent, and the resolution of
// a redirect's target against the address that answered: the client's own,
// since its transport takes addresses as given and follows no redirect.
#include <stdexcept>
#include <string>
#include <string_view>

namespace updater::http::url {

// An address that cannot be used; what() says why.
class Invalid : public std::invalid_argument {
  public:
    using std::invalid_argument::invalid_argument;
};

// "scheme:" at the start, as an absolute address has it.
bool has_scheme(std::string_view text);

struct Parts {
    std::string scheme;     // lower case
    std::string authority;  // [userinfo@]host[:port], as given
    std::string host;       // without brackets for an IPv6 literal
    std::string path;       // "/" at least; dot segments removed
    std::string query;      // without "?"; empty when none
    bool has_query = false;

    std::string text() const;
};

// Parses an absolute address of a hierarchical scheme ("scheme://authority
// path?query#fragment"). The fragment is dropped. Spaces, control characters
// and bytes above 0x7F in the path and query are percent-encoded, so that
// nothing in the address can end the request line. Throws Invalid.
Parts parse(std::string_view text);

// The target of `reference` (a redirect's Location) seen from `base`, as in
// RFC 3986 section 5.2. Throws Invalid.
Parts resolve(const Parts& base, std::string_view reference);

}  // namespace updater::http::url
