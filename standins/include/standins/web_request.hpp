#pragma once
// The transfer behind the stand-in's Invoke-WebRequest: the update library's
// HTTP client, trusting what the machine's certificate store holds: on Linux
// the system's authorities and the emulated machine's store
// ($TOVRANE_HOST_ROOT/trusted-ca.pem), which is how a test's local release
// server becomes trusted; on Windows the system's store (WinHTTP), into which
// the Wine tests put their CA.
#include <functional>
#include <string>
#include <string_view>

#include "updater/http_client.hpp"

namespace standins::web {

// The client's options for the machine's store (each platform's own).
updater::http::ClientOptions machine_client_options();

// GET `url`, following redirects (never from https to http). `on_status`
// gets the final answer's status before any of its body; when it answers
// false the transfer ends there. `on_chunk` gets the body piece by piece.
// Throws std::runtime_error with the failure's text; an exception thrown by
// a callback ends the transfer and is passed on.
void get(const std::string& url, const std::function<bool(int)>& on_status,
         const std::function<void(std::string_view)>& on_chunk);

}  // namespace standins::web
