// Invoke-WebRequest for the portable Python download: fetches the address
// into the -OutFile path, failing like PowerShell on an HTTP error status.
// TLS is verified against the system's certificates, or against the emulated
// machine's certificate store ($TOVRANE_HOST_ROOT/trusted-ca.pem) when that
// file exists, which is how a test's local release server becomes trusted.
#include <curl/curl.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "host/native.hpp"
#include "installer/scripts/python_download.hpp"
#include "script_shapes.hpp"

namespace host::powershell_standin {
namespace {

std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

int invoke_web_request(const std::vector<std::string>& literals) {
    const std::string& url = literals.at(0);
    const std::filesystem::path out = to_native(unescape_wildcards(literals.at(1)));
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0) {
        std::fprintf(stderr, "Invoke-WebRequest : The URI prefix is not recognized.\n");
        return 1;
    }
    std::FILE* file = std::fopen(out.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "Invoke-WebRequest : Could not find a part of the path '%s'.\n",
                     literals.at(1).c_str());
        return 1;
    }
    CURL* curl = curl_easy_init();
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_to_file);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    const auto store = host_root() / "trusted-ca.pem";
    std::error_code ec;
    if (std::filesystem::is_regular_file(store, ec))
        curl_easy_setopt(curl, CURLOPT_CAINFO, store.c_str());
    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    const bool closed = std::fclose(file) == 0;
    if (rc != CURLE_OK) {
        std::fprintf(stderr, "Invoke-WebRequest : %s\n", error[0] ? error : curl_easy_strerror(rc));
        return 1;
    }
    if (status >= 400) {
        std::fprintf(stderr, "Invoke-WebRequest : The remote server returned an error: (%ld).\n", status);
        return 1;
    }
    if (!closed) {
        std::fprintf(stderr, "Invoke-WebRequest : The file could not be written.\n");
        return 1;
    }
    return 0;
}

}  // namespace

const Shape kPythonDownloadShape{"python-download", installer::scripts::kPythonDownloadScript,
                                 invoke_web_request};

}  // namespace host::powershell_standin
