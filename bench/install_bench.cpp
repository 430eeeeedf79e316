// A whole install against the same bytes fetched and unpacked by standard
// tools. A release of about 300 MiB (five core components, two game modules,
// one extension, and the fake portable Python archive) is served by the local
// HTTPS release server; the installer's core installs it into a fresh
// emulated host, driven through the wizard's commands by the test build
// without the window library (tovrane-installer-commands), so the peak is the
// install's own. The peer fetches every
// archive with curl and extracts it with unzip (tar for the Python archive),
// one after the other.
//
//   install_bench [release-MiB ...]      (the archives' sizes, default 150 300)
//
// For each size it prints how long each step of the install took (from the
// progress events' arrival), both times and the installer's peak resident
// memory, so that a peak that grows with the release shows. The same program
// started with no command at all gives the floor of that peak: what loading
// the program costs before any install work; the floor of the test build that
// also loads the window library (WebKitGTK) is printed beside it. The last line is
// "ratio=<our time / the peer's time> peak_mib=<our peak MiB>" for the
// largest size.
// Build it in the release preset: the dev preset's sanitizers distort both.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "child_run.hpp"
#include "fixtures/child_process.hpp"
#include "fixtures/release_builder.hpp"
#include "fixtures/temp_host.hpp"
#include "fixtures/zip_writer.hpp"
#include "host/env.hpp"
#include "host/native.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

using bench::Run;
using bench::run;
using bench::run_lines;

constexpr double kMiB = 1024.0 * 1024.0;

// Content that deflate halves, roughly like program files.
std::string content(std::size_t size, std::uint32_t seed) {
    std::string s(size, '\0');
    std::mt19937 random(seed);
    for (auto& c : s) c = static_cast<char>("abcdefghijklmnop"[random() & 15]);
    return s;
}

std::vector<fixtures::ZipItem> files(const std::string& key, std::size_t bytes, std::uint32_t seed) {
    constexpr std::size_t kFiles = 8;
    std::vector<fixtures::ZipItem> items;
    for (std::size_t i = 0; i < kFiles; ++i) {
        std::string data = content(bytes / kFiles, seed + static_cast<std::uint32_t>(i));
        fixtures::ZipItem item{.name = key + "/file" + std::to_string(i) + ".bin", .method = 8};
        item.compressed = fixtures::raw_deflate(data, 1);
        item.data = std::move(data);
        items.push_back(std::move(item));
    }
    return items;
}

// How long the install spent on each step, from the arrival of a step's first
// event to the next step's. Download reports belong to their download.
class Stages {
  public:
    void event(double at, const std::string& line) {
        constexpr std::string_view kPrefix = "EVENT install:progress ";
        if (!line.starts_with(kPrefix))
            return;
        const json p = json::parse(line.substr(kPrefix.size()), nullptr, false);
        if (!p.is_object())
            return;
        const std::string step = p.value("step", "");
        if (step == "download" && p.contains("download_received"))
            return;
        close(at);
        if (stages_.empty())
            first_ = at;
        stages_.push_back({step + ": " + p.value("message", ""), at, at});
        if (step == "complete" || step == "error")
            complete_ = at;
    }
    void print(double end) {
        std::printf("  start-up until the first event     %6.2f s\n", first_);
        for (const auto& s : stages_)
            if (s.label.rfind("complete", 0) != 0 && s.label.rfind("error", 0) != 0)
                std::printf("  %-34.34s %6.2f s\n", s.label.c_str(), s.end - s.start);
        std::printf("  after the last event until exit    %6.2f s\n", end - complete_);
    }

  private:
    struct Stage {
        std::string label;
        double start, end;
    };
    void close(double at) {
        if (!stages_.empty())
            stages_.back().end = at;
    }
    std::vector<Stage> stages_;
    double first_ = 0, complete_ = 0;
};

struct Figures {
    double ours, theirs;
    long peak_kib;
};

// One whole install of a release of about `total_mib` against curl + unzip.
Figures measure(std::size_t total_mib) {
    const std::size_t mib = 1024 * 1024;
    // The archives come out at about 0.59 of their content's size.
    const std::size_t content_mib = total_mib * 17 / 10;
    // Five core components take 80 %, two modules 14 %, the extension 6 %.
    const std::size_t core = content_mib * mib * 16 / 100, module = content_mib * mib * 7 / 100,
                      extension = content_mib * mib * 6 / 100;

    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    fixtures::ReleaseKey key;
    fixtures::ReleaseBuilder release(server, key, "2.0.0");
    std::uint32_t seed = 1;
    for (const char* k : {"cli", "gui", "locales", "tovrane-core", "updater"}) {
        auto items = files(k, core, seed += 10);
        if (std::string(k) == "gui")
            items.push_back({.name = "tovrane-gui.exe", .data = "gui"});
        release.add(k, items);
    }
    release.add("module-alpha", files("alpha", module, seed += 10),
                {.meta = json{{"requires_extensions", {"tools"}}}});
    release.add("module-beta", files("beta", module, seed += 10),
                {.meta = json{{"requires_extensions", {"tools"}}}});
    release.add("ext-tools", files("tools", extension, seed += 10));
    release.add_python();
    release.publish();
    host.trust_ca(server.ca_file());
    host.without_daemon();

    std::uint64_t bytes = 0;
    int archives = 0;
    for (const auto& entry : fs::directory_iterator(server.root() / "assets")) {
        bytes += entry.file_size();
        ++archives;
    }
    std::printf("release: %.1f MiB in %d archives\n", static_cast<double>(bytes) / kMiB, archives);

    // Ours: the installer's core through the wizard's commands.
    const fs::path commands = host.root() / "commands.jsonl";
    {
        std::ofstream out(commands);
        out << json{{"command", "set_install_path"}, {"args", {{"path", "C:\\Tovrane"}}}}.dump() << "\n"
            << json{{"command", "set_selected_modules"}, {"args", {{"modules", {"alpha", "beta"}}}}}.dump()
            << "\n"
            << json{{"command", "get_available_modules"}}.dump() << "\n"
            << json{{"command", "start_install"}}.dump() << "\n";
    }
    std::string text;
    Stages stages;
    const Run ours = run_lines(
        {fixtures::test_program("tovrane-installer-commands").string(), "--run-commands", commands.string()},
        {{"TOVRANE_TEST_RELEASE_URL", server.origin()},
         {"TOVRANE_TEST_RELEASE_KEY", key.public_key_base64()},
         {"TOVRANE_TEST_CA_FILE", server.ca_file().string()},
         {"TOVRANE_PYTHON_URL", release.python_url()},
         {"TOVRANE_PYTHON_SHA256", release.python_sha256()},
         {"TOVRANE_LOG", std::getenv("INSTALL_BENCH_LOG") ? "debug" : "warn"},
         {"PIP_NO_INDEX", "1"}},
        [&](double at, const std::string& line) {
            stages.event(at, line);
            text += line + "\n";
        });
    if (text.find("\"step\":\"complete\"") == std::string::npos ||
        text.find("9 components installed!") == std::string::npos) {
        std::fprintf(stderr, "install_bench: the install did not complete cleanly:\n%s\n", text.c_str());
        for (const auto& e : fs::recursive_directory_iterator(host.drive_c() / "Tovrane"))
            std::fprintf(stderr, "%s\n", e.path().c_str());
        std::exit(1);
    }
    stages.print(ours.seconds);

    // INSTALL_BENCH_LOG=1 shows the installer's log, to see where the time goes.
    if (std::getenv("INSTALL_BENCH_LOG")) {
        std::ifstream log_file(fs::path(host::to_native(*host::env::get("TEMP"))) / "tovrane-installer.log");
        std::fprintf(stderr, "%s", std::string((std::istreambuf_iterator<char>(log_file)), {}).c_str());
    }

    // The peer: curl then unzip (tar for the Python archive), one after the other.
    const fs::path peer = host.root() / "peer";
    fs::create_directories(peer / "out");
    double fetching = 0, unpacking = 0;
    for (const auto& entry : fs::directory_iterator(server.root() / "assets")) {
        const std::string name = entry.path().filename().string();
        const fs::path file = peer / name;
        fetching += run({"curl", "-sS", "--fail", "--cacert", server.ca_file().string(), "-o", file.string(),
                         server.url("/assets/" + name)},
                        {}, "/dev/null")
                        .seconds;
        unpacking +=
            (name.ends_with(".zip")
                 ? run({"unzip", "-q", "-o", file.string(), "-d", (peer / "out").string()}, {}, "/dev/null")
                 : run({"tar", "-xzf", file.string(), "-C", (peer / "out").string()}, {}, "/dev/null"))
                .seconds;
    }

    const double theirs = fetching + unpacking;
    std::printf("installer: %.2f s, peak %.1f MiB\n", ours.seconds,
                static_cast<double>(ours.peak_kib) / 1024.0);
    std::printf("curl + unzip: %.2f s (curl %.2f s, unzip %.2f s)\n", theirs, fetching, unpacking);
    return {ours.seconds, theirs, ours.peak_kib};
}

// A program's peak when it loads and runs no command at all.
long start_up_peak_kib(const char* program) {
    fixtures::TempHost host;
    const fs::path commands = host.root() / "nothing.jsonl";
    std::ofstream(commands).put('\n');
    return run({fixtures::test_program(program).string(), "--run-commands", commands.string()},
               {{"TOVRANE_LOG", "warn"}}, "/dev/null")
        .peak_kib;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::size_t> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::stoul(argv[i]));
    if (sizes.empty())
        sizes = {150, 300};
    std::sort(sizes.begin(), sizes.end());

    std::vector<std::pair<std::size_t, Figures>> all;
    for (const std::size_t size : sizes) {
        std::printf("== release of %zu MiB\n", size);
        all.emplace_back(size, measure(size));
    }
    const long floor_kib = start_up_peak_kib("tovrane-installer-commands");
    const long window_floor_kib = start_up_peak_kib("tovrane-installer-test");

    std::printf("== summary\n");
    std::printf("installer with no command: peak %.1f MiB (with the window library loaded: %.1f MiB)\n",
                static_cast<double>(floor_kib) / 1024.0, static_cast<double>(window_floor_kib) / 1024.0);
    for (const auto& [size, f] : all)
        std::printf("%4zu MiB release: installer %.2f s, curl + unzip %.2f s, ratio %.2f, peak %.1f MiB\n",
                    size, f.ours, f.theirs, f.ours / f.theirs, static_cast<double>(f.peak_kib) / 1024.0);
    const Figures& last = all.back().second;
    std::printf("ratio=%.2f peak_mib=%.1f\n", last.ours / last.theirs,
                static_cast<double>(last.peak_kib) / 1024.0);
    return 0;
}
