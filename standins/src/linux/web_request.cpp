// The emulated machine's certificate store on Linux: the system's
// authorities, and those of $TOVRANE_HOST_ROOT/trusted-ca.pem when it exists,
// which is how a test's or the demo's local server becomes trusted. The
// update library's test trust, linked into the stand-ins on Linux, honours it.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "host/native.hpp"
#include "standins/web_request.hpp"

namespace standins::web {

updater::http::ClientOptions machine_client_options() {
    updater::http::ClientOptions options;
    const auto store = host::host_root() / "trusted-ca.pem";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(store, ec))
        return options;
    std::ifstream in(store, std::ios::binary);
    if (!in)
        throw std::runtime_error("The certificate store could not be read.");
    options.extra_ca_pem.assign(std::istreambuf_iterator<char>(in), {});
    return options;
}

}  // namespace standins::web
