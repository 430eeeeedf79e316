// Verified download against curl alone, over loopback HTTPS.
//
//   download_bench [MiB=512] [rounds=3]
//
// Serves one file of the given size from the test release server, then
// (best of `rounds`) downloads it with download_verified (written to disk and
// hashed as it streams) and with `curl -s -o /dev/null` (neither written nor
// hashed). Prints both throughputs and the peak resident memory of this
// process during a small and a large download, to show that memory does not
// grow with the body. The last line is
// "ratio=<our time / curl's time> peak_mib=<our peak MiB, large download>".
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "updater/download.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Peak resident set size since the last reset, in KiB.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

void reset_peak_rss() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void write_file(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937_64 rng(42);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::uint64_t done = 0; done < bytes;) {
        for (auto& w : block) w = rng();
        const auto n = std::min<std::uint64_t>(bytes - done, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = ::pclose(p);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::uint64_t bytes = mib << 20;

    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    const auto big = server.root() / "big.bin";
    const auto small = server.root() / "small.bin";
    write_file(big, bytes);
    write_file(small, 16 << 20);
    const std::string expected = run("sha256sum " + big.string()).substr(0, 64);
    const std::string expected_small = run("sha256sum " + small.string()).substr(0, 64);

    updater::http::ClientOptions options;
    options.user_agent = "tovrane-installer/0.1.4";
    options.extra_ca_pem = server.ca_pem();
    const updater::http::Client client(options);
    const std::string dest = "C:\\bench\\big.bin";

    auto download = [&](const std::string& url, const std::string& digest) {
        auto progress = std::make_shared<updater::DownloadProgress>();
        if (auto error = updater::download_verified(client, url, dest, digest, progress)) {
            std::fprintf(stderr, "download failed: %s\n", error->message().c_str());
            std::exit(1);
        }
    };

    // Peak memory for a 16 MiB and a full-size download.
    reset_peak_rss();
    download(server.url("/small.bin"), expected_small);
    const long rss_small = peak_rss_kib();
    reset_peak_rss();
    download(server.url("/big.bin"), expected);
    const long rss_big = peak_rss_kib();

    double ours = 1e9, curl = 1e9;
    for (int i = 0; i < rounds; ++i) {
        // Each round starts without a destination file, as a first install does.
        std::filesystem::remove(host.drive_c() / "bench" / "big.bin");
        auto t0 = Clock::now();
        download(server.url("/big.bin"), expected);
        const double o = seconds_since(t0);

        t0 = Clock::now();
        run("curl -s --fail --cacert " + server.ca_file().string() + " -o /dev/null " +
            server.url("/big.bin"));
        const double c = seconds_since(t0);
        std::printf("round %d: download_verified %.3f s, curl %.3f s\n", i + 1, o, c);
        ours = std::min(ours, o);
        curl = std::min(curl, c);
        std::fflush(stdout);
    }

    const double size_mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("body                      %8.0f MiB over loopback HTTPS, best of %d\n", size_mib, rounds);
    std::printf("download_verified         %8.0f MiB/s  (%.3f s; written to disk, hashed)\n", size_mib / ours,
                ours);
    std::printf("curl -s -o /dev/null      %8.0f MiB/s  (%.3f s)\n", size_mib / curl, curl);
    std::printf("peak RSS, 16 MiB download %8ld KiB\n", rss_small);
    std::printf("peak RSS, %4.0f MiB download %6ld KiB\n", size_mib, rss_big);
    std::printf("ratio=%.3f peak_mib=%.1f\n", ours / curl, static_cast<double>(rss_big) / 1024.0);
    return 0;
}
