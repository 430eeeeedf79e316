// The stand-in's transfer: the update library's HTTP client on both
// platforms, so that a download follows the product's one redirect policy
// (standins/web_request.hpp).
#include "standins/web_request.hpp"

#include "updater/http_client.hpp"

namespace standins::web {

void get(const std::string& url, const std::function<bool(int)>& on_status,
         const std::function<void(std::string_view)>& on_chunk) {
    const updater::http::Client client(machine_client_options());
    auto response = client.get(url);
    if (on_status(response.status()))
        response.read_chunks(on_chunk);
}

}  // namespace standins::web
