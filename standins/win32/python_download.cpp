// Invoke-WebRequest for the portable Python download, over the update
// library's HTTP client (WinHTTP: the system's proxy and certificate store,
// which is how a test's local release server becomes trusted in the Wine
// prefix). Fetches the address into the -OutFile path and fails like
// PowerShell on an HTTP error status; a failed download leaves no file.
#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "installer/scripts/python_download.hpp"
#include "script_shapes.hpp"
#include "updater/http_client.hpp"
#include "wide.hpp"

namespace host::powershell_standin {
namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "Invoke-WebRequest : %s\r\n", text.c_str());
    return 1;
}

int invoke_web_request(const std::vector<std::string>& literals) {
    const std::string& url = literals.at(0);
    const std::string& shown = literals.at(1);
    const std::wstring out = host::win32::widen(unescape_wildcards(shown));
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        return fail("The URI prefix is not recognized.");
    std::FILE* file = nullptr;
    bool written = false;  // only a file this call wrote is removed on failure
    try {
        const updater::http::Client client(updater::http::ClientOptions{});
        auto response = client.get(url);
        if (response.status() >= 400)
            return fail("The remote server returned an error: (" + std::to_string(response.status()) + ").");
        file = ::_wfopen(out.c_str(), L"wb");
        if (!file)
            return fail("Could not find a part of the path '" + shown + "'.");
        written = true;
        response.read_chunks([&](std::string_view chunk) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), file) != chunk.size())
                throw std::runtime_error("The file could not be written.");
        });
        const bool closed = std::fclose(file) == 0;
        file = nullptr;
        if (!closed)
            throw std::runtime_error("The file could not be written.");
        return 0;
    } catch (const std::exception& e) {
        if (file)
            std::fclose(file);
        if (written)
            ::DeleteFileW(out.c_str());
        return fail(e.what());
    }
}

}  // namespace

const Shape kPythonDownloadShape{"python-download", installer::scripts::kPythonDownloadScript,
                                 invoke_web_request};

}  // namespace host::powershell_standin
