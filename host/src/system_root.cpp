/*
 * Accepts SystemRoot only as valid UTF-8 and an absolute path; otherwise callers get a fixed
 * folder.
 */
#include "host/env.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"

namespace host::env {

std::string system_root() {
    std::string root = get("SystemRoot").value_or("");
    if (!text::is_valid_utf8(root) || !winpath::is_absolute(root))
        return "C:\\windows";
    return root;
}

}  // namespace host::env
