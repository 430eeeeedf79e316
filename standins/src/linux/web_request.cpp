// The stand-in's transfer on Linux: libcurl, with the emulated machine's
// certificate store when it has one (standins/web_request.hpp).
#include <curl/curl.h>

#include <exception>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "host/native.hpp"
#include "standins/web_request.hpp"

namespace standins::web {
namespace {

struct Transfer {
    CURL* curl = nullptr;
    const std::function<bool(int)>* on_status = nullptr;
    const std::function<void(std::string_view)>* on_chunk = nullptr;
    bool status_told = false;
    bool stopped = false;  // on_status declined the body
    std::exception_ptr error;

    // False when the transfer is to end here.
    bool tell_status() {
        if (status_told)
            return !stopped;
        status_told = true;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        stopped = !(*on_status)(static_cast<int>(status));
        return !stopped;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
        auto& t = *static_cast<Transfer*>(self);
        try {
            if (!t.tell_status())
                return 0;
            (*t.on_chunk)(std::string_view(data, size * count));
            return size * count;
        } catch (...) {
            t.error = std::current_exception();
            return 0;
        }
    }
};

}  // namespace

void get(const std::string& url, const std::function<bool(int)>& on_status,
         const std::function<void(std::string_view)>& on_chunk) {
    const std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl)
        throw std::runtime_error("The transfer could not be started.");
    Transfer t{curl.get(), &on_status, &on_chunk, false, false, nullptr};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A download that starts on https stays there.
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR,
                     url.rfind("https://", 0) == 0 ? "https" : "http,https");
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, error);
    const auto store = host::host_root() / "trusted-ca.pem";
    std::error_code ec;
    if (std::filesystem::is_regular_file(store, ec))
        curl_easy_setopt(t.curl, CURLOPT_CAINFO, store.c_str());
    const CURLcode rc = curl_easy_perform(t.curl);
    if (t.error)
        std::rethrow_exception(t.error);
    if (t.stopped)
        return;
    if (rc != CURLE_OK)
        throw std::runtime_error(error[0] ? error : curl_easy_strerror(rc));
    // An answer without a body reaches no write.
    t.tell_status();
}

}  // namespace standins::web
