// The console uninstall against `rm -rf`, on an install-like tree.
//
//   uninstall_bench [files=20000] [folders=2000] [MiB=1024] [rounds=3]
//
// Builds a tree of `files` files spread over `folders` folders (`MiB` in all)
// in a fresh emulated prefix, with the installer copied into it as an install
// folder and registered. Then, best of `rounds`, times
// `tovrane-installer.exe --uninstall --silent` run from that folder (the whole
// process: start, shortcut check, the pause after stopping processes, the
// removal, the registry) against `rm -rf` of an identical tree. Dirty pages
// are written out before each timed run, so both start from the same state,
// and the two take turns at going first.
// Prints both times, the installer's fixed cost on an empty install, and as
// its last line `ratio=<ours / rm -rf> peak_mib=<installer's peak RSS>`.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.hpp"
#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "host/native.hpp"
#include "host/registry.hpp"
#include "updater/uninstall_entries.hpp"

namespace {

namespace nfs = std::filesystem;

// Both sides run with their output on the null device: the console
// uninstall's report is not what is measured.
bench::Run quiet_run(const std::vector<std::string>& args) {
    return bench::run(args, {}, "/dev/null", "/dev/null");
}

void make_tree(const nfs::path& root, int files, int folders, std::uint64_t bytes) {
    const int top = std::max(1, folders / 50);
    const std::uint64_t per_file = files ? bytes / files : 0;
    std::vector<char> data(per_file, 'x');
    for (int f = 0; f < files; ++f) {
        const int folder = f % folders;
        const nfs::path dir =
            root / ("lib" + std::to_string(folder % top)) / ("pkg" + std::to_string(folder));
        if (f < folders)
            nfs::create_directories(dir);
        std::ofstream(dir / ("file" + std::to_string(f) + ".dat"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
}

void make_install(const fixtures::TempHost& host, int files, int folders, std::uint64_t bytes) {
    const nfs::path install = host.drive_c() / "Tovrane";
    nfs::create_directories(install);
    make_tree(install, files, folders, bytes);
    nfs::copy_file(TOVRANE_INSTALLER_EXE, install / "tovrane-installer.exe");
    std::ofstream(install / "tovrane-core.exe") << "core";
    namespace reg = host::registry;
    reg::KeyGuard key;
    reg::create_key(reg::kCurrentUser, std::u16string(updater::kUninstallKey) + u"\\Tovrane",
                    reg::kKeyAllAccess, key.out());
    reg::set_string_value(key.get(), u"InstallLocation", "C:\\Tovrane");
    ::sync();
}

// The detached cleanup script ends a moment after the installer; the next
// round waits for it, so it never competes with a timed run and never deletes
// the next round's tree. The install folder is no sign: on Linux the
// uninstaller removes it itself before it ends, while the script wakes up to
// a second later and then removes whatever is at that path. Deleting its own
// file is the script's last act.
bool cleanup_script_left() {
    for (const auto& entry : nfs::directory_iterator(host::to_native(host::fs::temp_dir()))) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("tovrane-cleanup-") && name.ends_with(".cmd"))
            return true;
    }
    return false;
}

void wait_for_cleanup() {
    // The readiness ceiling: a script still there after it never ends.
    for (int i = 0; i < 1200 && cleanup_script_left(); ++i) ::usleep(100000);
    if (cleanup_script_left()) {
        std::fprintf(stderr, "the uninstaller's cleanup script did not end\n");
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int folders = argc > 2 ? std::atoi(argv[2]) : 2000;
    const std::uint64_t bytes = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1024) << 20;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;

    fixtures::TempHost host;
    const std::string exe = (host.drive_c() / "Tovrane" / "tovrane-installer.exe").string();

    make_install(host, 0, 1, 0);
    const bench::Run fixed = quiet_run({exe, "--uninstall", "--silent"});
    wait_for_cleanup();

    double best_ours = 1e9, best_peer = 1e9;
    long peak_kib = 0;
    // The two sides take turns at going first, so that neither always meets
    // the disk right after the other's writes.
    for (int r = 0; r < rounds; ++r) {
        const nfs::path peer = host.drive_c() / "Peer";
        double ours_s = 0, rm_s = 0;
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (r % 2 == 0)) {
                make_install(host, files, folders, bytes);
                const bench::Run ours = quiet_run({exe, "--uninstall", "--silent"});
                if (nfs::exists(host.drive_c() / "Tovrane" / "lib0")) {
                    std::fprintf(stderr, "the uninstall left the tree in place\n");
                    return 1;
                }
                ours_s = ours.seconds;
                peak_kib = std::max(peak_kib, ours.peak_kib);
                wait_for_cleanup();
            } else {
                make_tree(peer, files, folders, bytes);
                ::sync();
                rm_s = quiet_run({"/bin/rm", "-rf", peer.string()}).seconds;
            }
        }
        best_ours = std::min(best_ours, ours_s);
        best_peer = std::min(best_peer, rm_s);
        std::printf("round %d: console uninstall %.3f s, rm -rf %.3f s\n", r + 1, ours_s, rm_s);
        std::fflush(stdout);
    }
    std::printf("tree: %d files in %d folders, %llu MiB\n", files, folders,
                static_cast<unsigned long long>(bytes >> 20));
    std::printf("console uninstall of an empty install (fixed cost): %.3f s\n", fixed.seconds);
    std::printf("best: console uninstall %.3f s, rm -rf %.3f s\n", best_ours, best_peer);
    std::printf("ratio=%.3f peak_mib=%.1f\n", best_ours / best_peer, peak_kib / 1024.0);
    return 0;
}
