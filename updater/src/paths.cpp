/*
 * Compares two paths through host::winpath, with their spelling taken as written.
 */
#include "updater/paths.hpp"

#include "host/winpath.hpp"

namespace updater {

bool same_path(std::string_view a, std::string_view b) {
    return host::winpath::same_path(a, b, host::winpath::Spelling::AsWritten);
}

}  // namespace updater
