#pragma once
// Names only the Linux emulation of Windows has: the emulated machine and the
// switch that plays a declined elevation prompt.
#include <string_view>

namespace host::env {

// The name of the emulated machine, which USERDOMAIN derives to and
// computer_name() answers.
inline constexpr std::string_view kHostDomain = "TOVRANE-HOST";

}  // namespace host::env

namespace host::process {

// Set to "1", every shell_execute_runas start fails as a declined consent
// prompt would (kErrorCancelled), for tests: there is no prompt here.
inline constexpr std::string_view kDeclineElevationVar = "TOVRANE_HOST_DECLINE_ELEVATION";

}  // namespace host::process
