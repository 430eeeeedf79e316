#pragma once
// The update library's fixed names.
#include <string_view>

namespace updater {

inline constexpr std::string_view kUpdaterUserAgent = "tovrane-updater/0.1.4";

// The release server's base address and the manifest signing key, fixed at
// build time (see the CMake cache variables of the same names).
std::string_view release_base_url() noexcept;
std::string_view release_public_key() noexcept;

}  // namespace updater
