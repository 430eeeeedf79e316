#pragma once
// The installer's version, from the build: one source, the CMake project
// version.
#include <string_view>

#ifndef TOVRANE_INSTALLER_VERSION
#error "TOVRANE_INSTALLER_VERSION must come from the build (the CMake project version)"
#endif

namespace installer {

inline constexpr std::string_view kProductVersion = TOVRANE_INSTALLER_VERSION;
// The user agent of the installer's archive downloads.
inline constexpr std::string_view kInstallerUserAgent = "tovrane-installer/" TOVRANE_INSTALLER_VERSION;

}  // namespace installer
