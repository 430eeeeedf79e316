#pragma once
// The PowerShell download of the portable Python archive. The two holes are
// the address and the archive path, each a single-quoted literal (see
// host/powershell.hpp). The Linux powershell stand-in carries out the same text.
#include <string_view>

namespace product_scripts {

inline constexpr std::string_view kPythonDownloadScript =
    "$ProgressPreference = 'SilentlyContinue'; "
    "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
    "Invoke-WebRequest -Uri <<>> -OutFile <<>> -UseBasicParsing";

}  // namespace product_scripts
