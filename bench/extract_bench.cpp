// Zip extraction against bsdtar (libarchive) and unzip.
//
//   extract_bench [MiB=500] [files=5000] [rounds=3]
//
// Makes an archive of `files` files totalling about `MiB` MiB of text-like
// content, half of them deflated (folder d/) and half Zstandard (folder z/),
// then (best of `rounds`) extracts it with the component extraction
// (updater::extract_zip, in a child process) and with `bsdtar -xf` of the
// whole archive, and checks that both produced the same files (SHA-256 of
// each). For comparison it also times `unzip -q` of d/ followed by
// `bsdtar -x` of z/ (unzip cannot read Zstandard). With one file the archive
// is a single deflate entry of `MiB` MiB. Prints the times, the peak resident
// memory of each side, and the peak of our side on an archive a tenth the
// size, to show that memory does not grow with the archive. The last line is
// "ratio=<our time / bsdtar's time> peak_mib=<our peak MiB>".
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "child_run.hpp"
#include "fixtures/zip_writer.hpp"
#include "updater/crypto.hpp"
#include "updater/extract.hpp"
#include "updater/zip.hpp"

namespace {

namespace fs = std::filesystem;

using fixtures::put16;
using fixtures::put32;

// Words drawn from a small vocabulary: compresses about three to one, like
// the suite's scripts and data files.
std::string content(std::size_t size, std::uint64_t seed) {
    static const char* const kWords[] = {"server", "module", "player", "world",  "config", "return", "import",
                                         "value",  "daemon", "socket", "thread", "string", "number", "print",
                                         "class",  "def",    "self",   "true",   "false",  "none",   "while"};
    std::string out;
    out.reserve(size + 16);
    std::uint64_t x = seed * 6364136223846793005ull + 1442695040888963407ull;
    while (out.size() < size) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        out += kWords[(x >> 33) % std::size(kWords)];
        out += ((x >> 20) & 7) == 0 ? '\n' : ' ';
        if (((x >> 40) & 15) == 0)
            out += std::to_string(x >> 48);
    }
    out.resize(size);
    return out;
}

std::string deflate_raw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string zstd_frame(const std::string& data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
}

struct Made {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t size;
    std::string body;
};

// Writes the archive entry by entry; compressed on every core, a batch at a time.
void make_archive(const fs::path& path, std::uint64_t total_bytes, unsigned files) {
    std::ofstream out(path, std::ios::binary);
    std::string central;
    std::uint64_t offset = 0;
    const std::size_t per_file = total_bytes / files;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned first = 0; first < files; first += 64) {
        const unsigned count = std::min(64u, files - first);
        std::vector<Made> batch(count);
        std::vector<std::thread> workers;
        for (unsigned w = 0; w < cores; ++w)
            workers.emplace_back([&, w] {
                for (unsigned i = w; i < count; i += cores) {
                    const unsigned n = first + i;
                    const std::string data = content(per_file + (n % 7) * 100, n);
                    Made& m = batch[i];
                    m.method = n % 2 ? 93 : 8;
                    m.name = (m.method == 8 ? "d/" : "z/") + std::to_string(n % 40) + "/f" +
                             std::to_string(n) + ".txt";
                    m.crc = static_cast<std::uint32_t>(
                        crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
                    m.size = static_cast<std::uint32_t>(data.size());
                    m.body = m.method == 8 ? deflate_raw(data) : zstd_frame(data);
                }
            });
        for (auto& t : workers) t.join();
        for (const Made& m : batch) {
            std::string fields;
            put16(fields, 0);
            put16(fields, m.method);
            put16(fields, 0);
            put16(fields, 0x21);
            put32(fields, m.crc);
            put32(fields, static_cast<std::uint32_t>(m.body.size()));
            put32(fields, m.size);
            put16(fields, static_cast<std::uint32_t>(m.name.size()));
            put16(fields, 0);
            std::string local;
            // Version needed: 2.0 for deflate, 6.3 for Zstandard.
            const std::uint32_t needed = m.method == 8 ? 20 : 63;
            put32(local, 0x04034b50);
            put16(local, needed);
            local += fields;
            local += m.name;
            out << local << m.body;
            put32(central, 0x02014b50);
            put16(central, 63);
            put16(central, needed);
            central += fields;
            put16(central, 0);
            put16(central, 0);
            put16(central, 0);
            put32(central, 0);
            put32(central, static_cast<std::uint32_t>(offset));
            central += m.name;
            offset += local.size() + m.body.size();
        }
    }
    std::string end;
    put32(end, 0x06054b50);
    put16(end, 0);
    put16(end, 0);
    put16(end, files);
    put16(end, files);
    put32(end, static_cast<std::uint32_t>(central.size()));
    put32(end, static_cast<std::uint32_t>(offset));
    put16(end, 0);
    out << central << end;
}

// The Windows form of a native path: drive Z: is the Linux root.
std::string windows_path(const fs::path& p) {
    std::string s = "Z:" + p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

using bench::Run;
using bench::run;

Run ours(const fs::path& self, const fs::path& archive, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    return run({self.string(), "--extract", windows_path(archive), windows_path(out)});
}

Run bsdtar(const fs::path& archive, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    return run({"bsdtar", "-x", "-f", archive.string(), "-C", out.string()});
}

Run unzip_then_bsdtar(const fs::path& archive, const fs::path& out, bool has_zstd) {
    fs::remove_all(out);
    fs::create_directories(out);
    const Run a = run({"unzip", "-q", "-o", archive.string(), "d/*", "-d", out.string()});
    if (!has_zstd)
        return a;
    const Run b = run({"bsdtar", "-x", "-f", archive.string(), "-C", out.string(), "z/*"});
    return {a.seconds + b.seconds, std::max(a.peak_kib, b.peak_kib)};
}

// Relative path -> SHA-256 of every file below `root`.
std::map<std::string, std::string> digests(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::vector<char> buffer(1 << 20);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file())
            continue;
        updater::crypto::Sha256 sha;
        std::ifstream in(e.path(), std::ios::binary);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
        }
        out[fs::relative(e.path(), root).string()] = updater::crypto::to_hex(sha.finish());
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--extract") {
        if (auto error = updater::extract_zip(argv[2], argv[3])) {
            std::fprintf(stderr, "%s\n", error->c_str());
            return 1;
        }
        return 0;
    }
    const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500;
    const unsigned files = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 5000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const fs::path self = fs::canonical("/proc/self/exe");

    char pattern[] = "/tmp/tovrane-extract-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path big = dir / "big.zip";
    const fs::path small = dir / "small.zip";
    std::printf("inflate: %s\n", updater::zip::inflate_library());
    std::printf("making %llu MiB in %u files (half deflate, half zstd)...\n",
                static_cast<unsigned long long>(mib), files);
    std::fflush(stdout);
    // Made in a child that ends afterwards, so that this process stays small
    // (the children measured below start as copies of it).
    if (const pid_t maker = fork(); maker == 0) {
        make_archive(big, mib << 20, files);
        make_archive(small, (mib << 20) / 10, std::max(2u, files / 10));
        _exit(0);
    } else {
        int status = 0;
        waitpid(maker, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return 1;
    }
    std::printf("archive %.1f MiB\n", static_cast<double>(fs::file_size(big)) / 1048576.0);

    Run best_ours{1e9, 0}, best_bsdtar{1e9, 0}, best_unzip{1e9, 0};
    for (int r = 0; r < rounds; ++r) {
        const Run o = ours(self, big, dir / "ours");
        const Run b = bsdtar(big, dir / "bsdtar");
        const Run u = unzip_then_bsdtar(big, dir / "unzip", files > 1);
        std::printf("round %d: ours %.3f s, bsdtar %.3f s, unzip+bsdtar %.3f s\n", r + 1, o.seconds,
                    b.seconds, u.seconds);
        std::fflush(stdout);
        if (r == 0) {
            const auto want = digests(dir / "bsdtar");
            const auto got = digests(dir / "ours");
            if (got != want || want.size() != files) {
                std::fprintf(stderr, "extracted files differ from bsdtar's (%zu files, bsdtar %zu)\n",
                             got.size(), want.size());
                return 1;
            }
            std::printf("output checked: %zu files, SHA-256 equal to bsdtar's\n", got.size());
        }
        best_ours = {std::min(best_ours.seconds, o.seconds), std::max(best_ours.peak_kib, o.peak_kib)};
        best_bsdtar = {std::min(best_bsdtar.seconds, b.seconds), std::max(best_bsdtar.peak_kib, b.peak_kib)};
        best_unzip = {std::min(best_unzip.seconds, u.seconds), std::max(best_unzip.peak_kib, u.peak_kib)};
    }
    const Run small_run = ours(self, small, dir / "small");
    if (!std::getenv("KEEP"))
        fs::remove_all(dir);

    std::printf("ours          best %.3f s  peak %.1f MiB\n", best_ours.seconds, best_ours.peak_kib / 1024.0);
    std::printf("bsdtar -xf    best %.3f s  peak %.1f MiB\n", best_bsdtar.seconds,
                best_bsdtar.peak_kib / 1024.0);
    std::printf("unzip+bsdtar  best %.3f s  peak %.1f MiB  (ours / unzip+bsdtar %.3f)\n", best_unzip.seconds,
                best_unzip.peak_kib / 1024.0, best_ours.seconds / best_unzip.seconds);
    std::printf("ours on a tenth of the archive: peak %.1f MiB\n", small_run.peak_kib / 1024.0);
    std::printf("ratio=%.3f peak_mib=%.1f\n", best_ours.seconds / best_bsdtar.seconds,
                best_ours.peak_kib / 1024.0);
    return 0;
}
