#pragma once
// Fixed names and versions of the product, shared by the update library and
// the installer.
#include <string_view>

namespace updater {

inline constexpr std::string_view kInstallerVersion = "0.1.4";
inline constexpr std::string_view kUpdaterUserAgent = "tovrane-updater/0.1.4";
inline constexpr std::string_view kInstallerUserAgent = "tovrane-installer/0.1.4";

// The release server's base address and the manifest signing key, fixed at
// build time (see the CMake cache variables of the same names).
std::string_view release_base_url() noexcept;
std::string_view release_public_key() noexcept;

}  // namespace updater
