// Feeds arbitrary bytes to the zip reader as an archive (every entry read to
// its end, output discarded) and to the extraction's name check, which must
// never crash, hang or read outside the input, whatever the archive claims.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/os_error.hpp"
#include "updater/extract.hpp"
#include "updater/zip.hpp"

namespace {

struct Enough {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)updater::is_safe_entry_name(bytes);
    (void)updater::is_plain_file_name(bytes);
    try {
        const updater::zip::Archive archive(updater::zip::memory_source(bytes));
        std::uint64_t total = 0;
        for (const auto& entry : archive.entries()) {
            (void)updater::is_safe_entry_name(entry.name);
            try {
                archive.read(entry, [&](std::string_view chunk) {
                    total += chunk.size();
                    // Deflate can expand a thousandfold; a limit keeps runs fast.
                    if (total > (64u << 20))
                        throw Enough{};
                });
            } catch (const updater::zip::Error&) {
            }
        }
    } catch (const updater::zip::Error&) {
    } catch (const Enough&) {
    }
    return 0;
}
