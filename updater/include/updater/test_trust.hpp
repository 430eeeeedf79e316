#pragma once
// What only the test build's trust offers (updater/src/test_trust.cpp, in
// tovrane_updater_test_trust): a program linked with the product's library
// has no definition of it and does not link.
#include <string>

namespace updater::http {

// PEM certificates that every client built afterwards trusts besides its own
// ClientOptions::extra_ca_pem, so that in-process tests can point product code
// at a local test server. On Windows it changes nothing (the tests trust their
// CA through the user's store).
void trust_extra_ca_for_tests(std::string pem);

}  // namespace updater::http
