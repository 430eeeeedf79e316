#pragma once
// The update library's fixed names.
#include <string_view>

namespace updater {

inline constexpr std::string_view kUpdaterUserAgent = "tovrane-updater/0.1.4";

// The release server's base address and the manifest signing key, fixed at
// build time (see the CMake cache variables of the same names).
std::string_view release_base_url() noexcept;
std::string_view release_public_key() noexcept;

// Whether this build fetches releases from `base_url`, checked with
// `public_key`: the product only from the pair above; a test build (linked
// with the test trust, see src/trust.hpp) from any a test names.
bool release_origin_trusted(std::string_view base_url, std::string_view public_key) noexcept;

}  // namespace updater
