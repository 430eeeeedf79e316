// tovrane-release-builder: a local release of the suite, served over HTTPS
// the way the release server serves it.
//
//   tovrane-release-builder serve <source-folder> [--host <name>] [--python [--python-exe <file>]]
//
// The source folder holds one sub-folder per component key (cli, gui,
// locales, tovrane-core, updater, module-<id>, ext-<name>) and optionally a
// release.json ({"version", "installer", "components": {key: {"install_dir",
// "meta", "method"}}}). Each sub-folder becomes a component zip; --python adds
// a fake portable Python archive (a wrapper around this machine's python3;
// with --python-exe, that Windows program as the interpreter python.exe).
// The manifest is signed with a key made for this run. --host names the
// server in its origin and in every address of the release ("localhost" for
// a client that cannot match an address in a certificate, as under Wine).
//
// Once serving, it prints these lines on standard output and serves until it
// is stopped (SIGINT or SIGTERM):
//   ORIGIN=https://127.0.0.1:<port>                   (or the --host name)
//   PUBLIC_KEY=<base64 Ed25519 public key>
//   CA_FILE=<PEM file of the CA that issued the server's certificate>
//   VERSION=<release version>
//   PYTHON_URL=<address of the Python archive>      (with --python)
//   PYTHON_SHA256=<its SHA-256>                     (with --python)
//   READY
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>

#include "fixtures/release_builder.hpp"
#include "stop_signal.hpp"

namespace {

int usage() {
    std::fputs("usage: tovrane-release-builder serve <source-folder> [--python [--python-exe <file>]]\n",
               stderr);
    return 2;
}

void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || std::string_view(argv[1]) != "serve")
        return usage();
    const std::filesystem::path source = argv[2];
    bool python = false;
    std::filesystem::path windows_python;
    fixtures::ReleaseServer::Options options;
    options.report_failures = true;
    for (int i = 3; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--python")
            python = true;
        else if (std::string_view(argv[i]) == "--host" && i + 1 < argc)
            options.host = argv[++i];
        else if (std::string_view(argv[i]) == "--python-exe" && i + 1 < argc)
            windows_python = argv[++i];
        else
            return usage();
    }
    if (!windows_python.empty() && !python)
        return usage();
    // Signals are taken at the end of main, not by handlers.
    test_programs::block_stop_signals();
    try {
        if (!std::filesystem::is_directory(source)) {
            std::fprintf(stderr, "tovrane-release-builder: %s is not a folder\n", source.c_str());
            return 2;
        }
        fixtures::ReleaseServer server(options);
        fixtures::ReleaseKey key;
        const std::string version = fixtures::release_version_of(source);
        fixtures::ReleaseBuilder release(server, key, version);
        fixtures::build_release_from_folder(release, source, python, windows_python);
        release.publish();
        print("ORIGIN=" + server.origin());
        print("PUBLIC_KEY=" + key.public_key_base64());
        print("CA_FILE=" + server.ca_file().string());
        print("VERSION=" + version);
        if (python) {
            print("PYTHON_URL=" + release.python_url());
            print("PYTHON_SHA256=" + release.python_sha256());
        }
        print("READY");
        std::fflush(stdout);
        test_programs::wait_for_stop_signal("tovrane-release-builder");
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovrane-release-builder: %s\n", e.what());
        return 1;
    }
    return 0;
}
