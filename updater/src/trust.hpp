#pragma once
// The one unit in which the product's update library and its test build
// differ, chosen when a program is linked instead of when it is compiled:
// `tovrane_updater` holds the product's trust (trust.cpp),
// `tovrane_updater_test_trust` the test build's (test_trust.cpp); every other
// object is the same in both. The HTTP client asks it what to make of the
// certificate authorities a caller names; the release origin is asked
// through updater/product.hpp.
#include <memory>
#include <stdexcept>
#include <string>

namespace updater::http::trust {

// What a client makes of ClientOptions::extra_ca_pem, once, when it is
// built: nothing for an empty text. The product refuses any other text
// (std::invalid_argument with the reason, which the client reports as its
// builder error): it trusts the system's certificate authorities alone. The
// test build gives a store of the system's authorities and those in `pem` on
// Linux (refused likewise when `pem` holds none), and nothing on Windows,
// whose tests put their authority into the user's store.
std::shared_ptr<void> extra_ca_store(const std::string& pem);

// Makes one TLS connection trust `store`, a store extra_ca_store gave: the
// transport calls it with its TLS library's context before the handshake
// (host::http::TestTrust). Verification of the peer and its host name stays
// on.
void use_extra_ca_store(void* tls_context, void* store);

}  // namespace updater::http::trust
