// The test build's trust (trust.hpp), linked in place of the product's by
// tovrane_updater_test_trust: besides what the product trusts, the release
// address, signing key and certificate authorities a test names, so that
// product code can be pointed at a local test server.
#include "trust.hpp"

#include "updater/product.hpp"
#include "updater/test_trust.hpp"

#ifndef _WIN32
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif

#include <mutex>
#include <new>

namespace updater {

bool release_origin_trusted(std::string_view, std::string_view) noexcept {
    return true;
}

namespace http {
namespace {

std::mutex g_test_ca_mutex;
std::string g_test_ca_pem;

#ifndef _WIN32
std::string test_ca_pem() {
    std::lock_guard lock(g_test_ca_mutex);
    return g_test_ca_pem;
}
#endif

}  // namespace

void trust_extra_ca_for_tests(std::string pem) {
    std::lock_guard lock(g_test_ca_mutex);
    g_test_ca_pem = std::move(pem);
}

namespace trust {

#ifdef _WIN32

std::shared_ptr<void> extra_ca_store(const std::string&) {
    return nullptr;
}

void use_extra_ca_store(void*, void*) {}

#else

// An X509_STORE of the system's default CAs plus the PEM certificates given.
std::shared_ptr<void> extra_ca_store(const std::string& given) {
    const std::string pem = given.empty() ? test_ca_pem() : given;
    if (pem.empty())
        return nullptr;
    X509_STORE* store = X509_STORE_new();
    if (!store)
        throw std::bad_alloc();
    std::shared_ptr<void> owner(store, [](void* p) { X509_STORE_free(static_cast<X509_STORE*>(p)); });
    X509_STORE_set_default_paths(store);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!bio)
        throw std::bad_alloc();
    int added = 0;
    while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store, cert) == 1)
            ++added;
        X509_free(cert);
    }
    BIO_free(bio);
    ERR_clear_error();
    if (added == 0)
        throw std::invalid_argument("no certificate in the extra CA text");
    return owner;
}

void use_extra_ca_store(void* tls_context, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(tls_context), static_cast<X509_STORE*>(store));
}

#endif

}  // namespace trust
}  // namespace http
}  // namespace updater
