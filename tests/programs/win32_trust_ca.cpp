// trust-ca <pem-file>: makes the current Windows user trust the certificate
// authorities in a PEM file (its Linux path: the Linux-side server wrote it),
// by adding them to the user's "Root" store. The
// Windows tests run it in their own Wine prefix, so that the client, which
// trusts only the system's store, can reach the Linux-side test servers.
// (On real Windows the system asks the user to confirm each one.)
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixtures/wine_path.hpp"

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: trust-ca <pem-file>\n", stderr);
        return 2;
    }
    std::string file;
    try {
        const int size = WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, nullptr, 0, nullptr, nullptr);
        std::string linux_path(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, argv[1], -1, linux_path.data(), size, nullptr, nullptr);
        file = fixtures::wine_path(linux_path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trust-ca: %s\n", e.what());
        return 1;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fwprintf(stderr, L"trust-ca: cannot read %ls\n", argv[1]);
        return 1;
    }
    const std::string pem = text.str();

    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (!store) {
        std::fprintf(stderr, "trust-ca: cannot open the user's Root store (error %lu)\n", GetLastError());
        return 1;
    }
    static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
    static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
    int added = 0;
    for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at + 1)) {
        const std::size_t end = pem.find(kEnd, at);
        if (end == std::string::npos)
            break;
        const std::string block = pem.substr(at, end + kEnd.size() - at);
        DWORD size = 0;
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            ++added;
        else
            std::fprintf(stderr, "trust-ca: a certificate was refused (error %lu)\n", GetLastError());
    }
    CertCloseStore(store, 0);
    if (added == 0) {
        std::fwprintf(stderr, L"trust-ca: no certificate added from %ls\n", argv[1]);
        return 1;
    }
    std::printf("trust-ca: %d certificate(s) added\n", added);
    return 0;
}
