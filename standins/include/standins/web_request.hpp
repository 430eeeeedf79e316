#pragma once
// Each platform's transfer behind the stand-in's Invoke-WebRequest: on Linux
// libcurl, trusting the system's certificates or, when the emulated machine
// has a certificate store ($TOVRANE_HOST_ROOT/trusted-ca.pem), that store,
// which is how a test's local release server becomes trusted; on Windows the
// update library's client (WinHTTP: the system's proxy and certificate
// store, into which the Wine tests put their CA).
#include <functional>
#include <string>
#include <string_view>

namespace standins::web {

// GET `url`, following redirects (never from https to http). `on_status`
// gets the final answer's status before any of its body; when it answers
// false the transfer ends there. `on_chunk` gets the body piece by piece.
// Throws std::runtime_error with the failure's text; an exception thrown by
// a callback ends the transfer and is passed on.
void get(const std::string& url, const std::function<bool(int)>& on_status,
         const std::function<void(std::string_view)>& on_chunk);

}  // namespace standins::web
