// Full Unicode lower-casing (host::text::to_lower, table driven) against the
// bare ASCII lower-casing of the same text, the floor for any lowering that
// returns a new string.
//
//   text_bench [rounds=200000]
//
// Lower-cases path-like texts, as path comparison and process matching do:
// an ASCII path, and one with Latin, Greek (final sigma), Cyrillic, CJK and a
// character beyond the BMP. Prints the throughput of each; the last line is
// "ratio=<our time / the ASCII floor's time on the ASCII path> peak_mib=<peak MiB>".
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "host/text.hpp"

namespace {

template <typename F>
double best_seconds(long rounds, F&& f) {
    double best = 1e30;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t sink = 0;
        for (long i = 0; i < rounds; ++i) sink += f().size();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (sink == 0)
            std::abort();
        best = std::min(best, s);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long rounds = argc > 1 ? std::atol(argv[1]) : 200000;
    const std::string ascii = "C:\\Users\\Player\\AppData\\Local\\Programs\\Tovrane\\Core\\tovrane-core.exe";
    const std::string mixed = "C:\\Users\\Ärger\\ΟΔΟΣ\\Документы\\文件夹\\𐐀\\Tovrane\\tovrane-core.exe";

    const double ours_ascii = best_seconds(rounds, [&] { return host::text::to_lower(ascii); });
    const double floor_ascii = best_seconds(rounds, [&] { return host::text::ascii_lower(ascii); });
    const double ours_mixed = best_seconds(rounds, [&] { return host::text::to_lower(mixed); });

    const auto mb_per_s = [&](const std::string& text, double s) {
        return static_cast<double>(text.size()) * static_cast<double>(rounds) / s / 1e6;
    };
    std::printf("to_lower, ASCII path:  %.1f MB/s (%.0f ns per path)\n", mb_per_s(ascii, ours_ascii),
                ours_ascii / static_cast<double>(rounds) * 1e9);
    std::printf("ascii_lower, same:     %.1f MB/s\n", mb_per_s(ascii, floor_ascii));
    std::printf("to_lower, mixed path:  %.1f MB/s (%.0f ns per path)\n", mb_per_s(mixed, ours_mixed),
                ours_mixed / static_cast<double>(rounds) * 1e9);

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ratio=%.2f peak_mib=%.1f\n", ours_ascii / floor_ascii,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
    return 0;
}
