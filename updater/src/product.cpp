/*
 * Hands out the release address and public key the build defines.
 */
#include "updater/product.hpp"

namespace updater {

std::string_view release_base_url() noexcept {
    return TOVRANE_RELEASE_BASE_URL;
}
std::string_view release_public_key() noexcept {
    return TOVRANE_RELEASE_PUBLIC_KEY;
}

}  // namespace updater
