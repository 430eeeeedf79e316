// The machine's certificate store on Windows is the system's, which WinHTTP
// reads and into which the Wine tests put their CA: nothing to add.
#include "standins/web_request.hpp"

namespace standins::web {

updater::http::ClientOptions machine_client_options() {
    return {};
}

}  // namespace standins::web
