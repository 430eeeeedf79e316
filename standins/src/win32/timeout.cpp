// The Windows build of a timeout stand-in (Wine has none): `timeout /t N
// [/nobreak]` waits N seconds (0 to 99999); no key ends the wait early, as
// the product's scripts run it with no console input anyway.
#include <windows.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "console.hpp"
#include "host/text.hpp"

namespace {

int invalid_value() {
    std::fputs("ERROR: Invalid value for timeout (/T) specified. Valid range is -1 to 99999.\r\n", stderr);
    return 1;
}

}  // namespace

int main() {
    const auto args = standins::win32::arguments();
    std::optional<std::string> value;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string option = host::text::to_lower(args[i]);
        if ((option == "/t" || option == "-t") && i + 1 < args.size() && !value) {
            value = args[++i];
        } else if (option == "/nobreak" || option == "-nobreak") {
        } else if (!value && !args[i].empty() && args[i][0] != '/' && args[i][0] != '-') {
            value = args[i];
        } else {
            std::fprintf(stderr,
                         "ERROR: Invalid syntax. Default option is not allowed more than '1' time(s).\r\n"
                         "Type \"TIMEOUT /?\" for usage.\r\n");
            return 1;
        }
    }
    if (!value)
        return invalid_value();
    long seconds = 0;
    const auto [end, err] = std::from_chars(value->data(), value->data() + value->size(), seconds);
    if (value->empty() || err != std::errc() || end != value->data() + value->size() || seconds < 0 ||
        seconds > 99999)
        return invalid_value();
    std::printf("\r\nWaiting for %ld seconds, press CTRL+C to quit ...\r\n", seconds);
    std::fflush(stdout);
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    return 0;
}
