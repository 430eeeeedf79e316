/*
 * Turns an icacls argument list into a Request, or names the one argument to refuse. parse first
 * sorts the words into target, switches and raw grant texts, and only then hands each text to
 * parse_grant, so an unknown switch is reported ahead of a malformed grant that precedes it. No
 * state is kept between calls.
 */
#include "standins/icacls_args.hpp"

#include <optional>
#include <string_view>

#include "host/text.hpp"

namespace standins::icacls {
namespace {

std::optional<Grant> parse_grant(const std::string& spec) {
    // Splits at the first colon: "name:(OI)(CI)F" gives the account "name" and the rights
    // "(OI)(CI)F", which the loop below strips to "F".
    const auto colon = spec.find(':');
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    Grant grant;
    grant.account = spec.substr(0, colon);
    std::string rights = spec.substr(colon + 1);
    const std::pair<std::string_view, bool Grant::*> flags[] = {
        {"(OI)", &Grant::object_inherit},
        {"(CI)", &Grant::container_inherit},
        {"(IO)", &Grant::inherit_only},
        {"(NP)", &Grant::no_propagate},
        {"(I)", nullptr},
    };
    for (const auto& [flag, member] : flags) {
        for (auto at = rights.find(flag); at != std::string::npos; at = rights.find(flag)) {
            rights.erase(at, flag.size());
            if (member)
                grant.*member = true;
        }
    }
    // Just the right may be left by now, in upper case; an unlisted flag or a second right stays
    // in the text and refuses the grant.
    if (rights == "F" || rights == "(F)")
        grant.full_control = true;
    else if (rights == "M" || rights == "(M)")
        grant.full_control = false;
    else
        return std::nullopt;
    return grant;
}

}  // namespace

std::variant<Request, InvalidParameter> parse(const std::vector<std::string>& args) {
    if (args.empty())
        return InvalidParameter{""};
    Request request;
    request.target = args[0];
    bool granting = false;
    std::vector<std::string> specs;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const std::string lower = host::text::to_lower(arg);
        if (lower == "/grant" || lower == "/grant:r") {
            granting = true;
        } else if (lower == "/t") {
            // A switch closes the grant list, so a further grant after it needs its own /grant.
            request.recursive = true, granting = false;
        } else if (lower == "/q") {
            request.quiet = true, granting = false;
        } else if (lower == "/c") {
            request.keep_going = true, granting = false;
        } else if (granting && !arg.empty() && arg[0] != '/') {
            specs.push_back(arg);
        } else {
            return InvalidParameter{arg};
        }
    }
    // With no grant given, the target is the argument named.
    if (specs.empty())
        return InvalidParameter{request.target};
    for (const auto& spec : specs) {
        auto grant = parse_grant(spec);
        if (!grant)
            return InvalidParameter{spec};
        request.grants.push_back(std::move(*grant));
    }
    return request;
}

}  // namespace standins::icacls
