// Invoke-WebRequest for the portable Python download: fetches the address
// into the -OutFile path, failing like PowerShell on an HTTP error status.
// A failed download deletes what it wrote, so no partial archive is left for
// anything to take as whole; an error status creates no file at all.
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/fs.hpp"
#include "product_scripts/python_download.hpp"
#include "standins/powershell.hpp"
#include "standins/web_request.hpp"

namespace standins::powershell {
namespace {

int fail(const std::string& text) {
    std::fprintf(stderr, "Invoke-WebRequest : %s\r\n", text.c_str());
    return 1;
}

struct PathNotFound {};

int invoke_web_request(const std::vector<std::string>& literals) {
    const std::string& url = literals.at(0);
    const std::string& shown = literals.at(1);
    const std::string out = unescape_wildcards(shown);
    if (url.rfind("https://", 0) != 0 && url.rfind("http://", 0) != 0)
        return fail("The URI prefix is not recognized.");
    std::optional<host::fs::File> file;
    std::optional<int> error_status;
    try {
        web::get(
            url,
            [&](int status) {
                if (status >= 400) {
                    error_status = status;
                    return false;
                }
                try {
                    file.emplace(out, host::fs::File::Mode::Write);
                } catch (const std::exception&) {
                    throw PathNotFound{};
                }
                return true;
            },
            [&](std::string_view chunk) {
                try {
                    file->write_all(chunk);
                } catch (const std::exception&) {
                    throw std::runtime_error("The file could not be written.");
                }
            });
        if (error_status)
            return fail("The remote server returned an error: (" + std::to_string(*error_status) + ").");
        try {
            file->close();
        } catch (const std::exception&) {
            throw std::runtime_error("The file could not be written.");
        }
        return 0;
    } catch (const PathNotFound&) {
        return fail("Could not find a part of the path '" + shown + "'.");
    } catch (const std::exception& e) {
        // Only a file this call made is removed.
        if (file) {
            file.reset();
            host::fs::remove_if_present(out);
        }
        return fail(e.what());
    }
}

}  // namespace

const Shape kPythonDownloadShape{"python-download", product_scripts::kPythonDownloadScript,
                                 invoke_web_request};

}  // namespace standins::powershell
