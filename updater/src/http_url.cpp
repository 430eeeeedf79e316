/*
 * Cuts an absolute address into Parts, joins Parts back into text, and works out where a reference
 * leads from a base address. parse takes the scheme, then the authority up to the first "/", "?"
 * or "#", and hands the rest to split_rest. resolve goes through parse when the reference names
 * its own scheme or authority; otherwise it edits a copy of the base. Both take dot segments out
 * of a path before encoding it.
 */
#include "http_url.hpp"

#include <algorithm>
#include <cstdint>

namespace updater::http::url {
namespace {

// Setting bit 0x20 folds upper case onto lower, so 'A' (0x41) is tested as 'a' (0x61); only
// letters land in the range. The locale plays no part, as it would in std::isalpha.
bool is_alpha(char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c | 0x20);
    return out;
}

// Percent-encodes what may not appear raw in a request line; '%' and the
// reserved characters stay as given.
std::string encode_unsafe(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Where char is signed, the byte 0xC3 would be negative: it would pass for a control
        // character and index kHex out of bounds. As unsigned it becomes "%C3". Text already
        // encoded comes out unchanged, which resolve needs because base.path has been through here
        // before.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}') {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
    // Segments move from `in` to `out` one at a time, each with its leading slash. For
    // "/a/b/../c", out grows to "/a/b", ".." cuts it back to "/a", and the result is "/a/c".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            // Two of the three characters go, so that the second slash still opens the next
            // segment: "/./x" becomes "/x".
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? std::string_view("/") : in.substr(3);
            // With nothing left in `out`, ".." has no effect, so a path cannot climb above its
            // root: "/../x" gives "/x".
            const auto slash = out.rfind('/');
            out.erase(slash == std::string::npos ? 0 : slash);
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // The search starts at 1 because a slash at 0 belongs to this segment; from 0 it would
            // take nothing and the loop would not end.
            const auto next = in.find('/', 1);
            out += in.substr(0, next);
            in = next == std::string_view::npos ? std::string_view{} : in.substr(next);
        }
    }
    return out;
}

void parse_authority(Parts& p, std::string_view authority) {
    p.authority = std::string(authority);
    std::string_view host_port = authority;
    // The last '@' ends the user information, so in "a@b@host" the host is "host".
    if (const auto at = host_port.rfind('@'); at != std::string_view::npos)
        host_port.remove_prefix(at + 1);
    std::string_view port;
    if (host_port.starts_with("[")) {
        const auto close = host_port.find(']');
        if (close == std::string_view::npos)
            throw Invalid("Bad IPv6 address");
        p.host = std::string(host_port.substr(1, close - 1));
        const auto rest = host_port.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':')
                throw Invalid("Bad IPv6 address");
            port = rest.substr(1);
        }
        // Checks the characters only, not the form of the address. "[::1]:8080" arrives here as
        // the host "::1".
        if (p.host.empty() || !std::all_of(p.host.begin(), p.host.end(), [](char c) {
                return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') || c == ':' || c == '.';
            }))
            throw Invalid("Bad IPv6 address");
    } else {
        // Only the last colon splits off a port. "a:b:80" leaves the host "a:b", which the check
        // below refuses for its colon.
        const auto colon = host_port.rfind(':');
        if (colon != std::string_view::npos) {
            port = host_port.substr(colon + 1);
            host_port = host_port.substr(0, colon);
        }
        p.host = std::string(host_port);
        if (!std::all_of(p.host.begin(), p.host.end(), [](char c) {
                return is_alpha(c) || is_digit(c) || c == '-' || c == '.' || c == '_' || c == '~';
            }))
            throw Invalid("Bad hostname");
    }
    if (p.host.empty())
        throw Invalid("No host part in the URL");
    if (!port.empty()) {
        // The port is checked but not stored; it stays part of p.authority. Testing the limit
        // after each digit keeps n from overflowing, however long the port. An empty port, as in
        // "host:", is accepted.
        std::uint32_t n = 0;
        for (char c : port) {
            if (!is_digit(c) || (n = n * 10 + static_cast<std::uint32_t>(c - '0')) > 65535)
                throw Invalid("Port number was not a decimal number between 0 and 65535");
        }
    }
}

// Path, query and fragment after the authority (or of a relative reference).
void split_rest(std::string_view rest, std::string_view& path, std::string_view& query, bool& has_query) {
    // The fragment goes first, since a '?' after '#' belongs to it: "a#b?c" has no query.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    const auto q = rest.find('?');
    has_query = q != std::string_view::npos;
    path = rest.substr(0, q);
    query = has_query ? rest.substr(q + 1) : std::string_view{};
}

}  // namespace

// A '/', '?' or '#' before the colon makes the answer false, so "/a:b" is relative. "localhost:80"
// does count as having a scheme, and parse then refuses it for want of "//".
bool has_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text[0]))
        return false;
    for (char c : text.substr(1)) {
        if (c == ':')
            return true;
        if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return false;
}

std::string Parts::text() const {
    std::string out;
    out.reserve(scheme.size() + authority.size() + path.size() + query.size() + 4);
    out.append(scheme).append("://").append(authority).append(path);
    if (has_query)
        out.append("?").append(query);
    return out;
}

Parts parse(std::string_view text) {
    // Blanks before an address are not part of it; blanks at its end are the
    // path's or the query's (a name taken from an answer may end in one) and
    // are sent encoded.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    if (!has_scheme(text))
        throw Invalid("relative URL without a base");
    const auto colon = text.find(':');
    Parts p;
    p.scheme = lower(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        throw Invalid("Malformed input to a URL function");
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    parse_authority(p, rest.substr(0, end));
    std::string_view path, query;
    split_rest(end == std::string_view::npos ? std::string_view{} : rest.substr(end), path, query,
               p.has_query);
    p.path = encode_unsafe(remove_dot_segments(path));
    if (p.path.empty())
        p.path.push_back('/');
    p.query = encode_unsafe(query);
    return p;
}

Parts resolve(const Parts& base, std::string_view reference) {
    while (!reference.empty() && static_cast<unsigned char>(reference.front()) <= 0x20)
        reference.remove_prefix(1);
    while (!reference.empty() && static_cast<unsigned char>(reference.back()) <= 0x20)
        reference.remove_suffix(1);
    if (has_scheme(reference))
        return parse(reference);
    // The reference brings its own authority, so only the scheme is taken from the base.
    if (reference.starts_with("//"))
        return parse(std::string(base.scheme).append(":").append(reference));
    Parts p = base;
    std::string_view path, query;
    bool has_query = false;
    split_rest(reference, path, query, has_query);
    // An empty path keeps the base's path. "?x" replaces the query alone, while "" or "#top"
    // yields the base with its query.
    if (path.empty()) {
        if (has_query) {
            p.query = encode_unsafe(query);
            p.has_query = true;
        }
        return p;
    }
    std::string merged;
    if (path.starts_with("/")) {
        merged = std::string(path);
    } else {
        // The reference replaces what follows the base's last slash: "c" seen from "/a/b" gives
        // "/a/c".
        const auto slash = base.path.rfind('/');
        merged = base.path.substr(0, slash == std::string::npos ? 0 : slash + 1);
        merged.append(path);
    }
    p.path = encode_unsafe(remove_dot_segments(merged));
    if (p.path.empty())
        p.path.push_back('/');
    p.query = encode_unsafe(query);
    p.has_query = has_query;
    return p;
}

}  // namespace updater::http::url
