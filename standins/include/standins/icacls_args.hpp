#pragma once
// The icacls command lines both platforms' stand-ins accept: the grant subset
// the product sends, `icacls <target> /grant[:r] <account>:<flags><right>...
// [/T] [/Q] [/C]`, with the right F (full control) or M (modify) and any of
// the inheritance flags (OI)(CI)(IO)(NP)(I).
#include <string>
#include <variant>
#include <vector>

namespace standins::icacls {

struct Grant {
    std::string account;             // as written, "DOMAIN\name" or "name"
    bool full_control = true;        // F; false for M
    bool object_inherit = false;     // (OI)
    bool container_inherit = false;  // (CI)
    bool inherit_only = false;       // (IO)
    bool no_propagate = false;       // (NP)
};

struct Request {
    std::string target;
    std::vector<Grant> grants;
    bool recursive = false;   // /T
    bool quiet = false;       // /Q
    bool keep_going = false;  // /C
};

// The argument icacls names in its "Invalid parameter" refusal.
struct InvalidParameter {
    std::string arg;
};

inline constexpr int kInvalidParameter = 87;

// `args` without the program name.
std::variant<Request, InvalidParameter> parse(const std::vector<std::string>& args);

}  // namespace standins::icacls
