// The product's trust (trust.hpp): the system's certificate authorities and
// the release address and signing key fixed at build time, nothing else.
// This unit holds no code that could load a certificate.
#include "trust.hpp"

#include "updater/product.hpp"

namespace updater {

bool release_origin_trusted(std::string_view base_url, std::string_view public_key) noexcept {
    return base_url == release_base_url() && public_key == release_public_key();
}

namespace http::trust {

std::shared_ptr<void> extra_ca_store(const std::string& pem) {
    if (!pem.empty())
        throw std::invalid_argument("this build trusts the system's certificate authorities only");
    return nullptr;
}

void use_extra_ca_store(void*, void*) {}

}  // namespace http::trust
}  // namespace updater
