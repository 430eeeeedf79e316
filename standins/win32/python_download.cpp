// Invoke-WebRequest for the portable Python download. This build has no HTTP
// client yet: the shape is known, and refused as a failed request, so the
// product sees a failure rather than a stub's success.
#include <cstdio>
#include <string>
#include <vector>

#include "installer/scripts/python_download.hpp"
#include "script_shapes.hpp"

namespace host::powershell_standin {
namespace {

int invoke_web_request(const std::vector<std::string>&) {
    std::fputs("Invoke-WebRequest : this stand-in has no HTTP client.\n", stderr);
    return 1;
}

}  // namespace

const Shape kPythonDownloadShape{"python-download", installer::scripts::kPythonDownloadScript,
                                 invoke_web_request};

}  // namespace host::powershell_standin
