// https-test-server: the HTTPS servers of the Windows client tests, run on the
// Linux side (a Windows program under Wine cannot start a Linux one) and
// reached from Wine as https://localhost:<port>.
//
//   https-test-server
//
// Once serving, it prints the KEY=VALUE lines of fixtures::ClientTestServers
// (tests/fixtures/client_test_servers.hpp, which lists the routes), then
//   CA_FILE=<PEM file>   the CAs the tests trust (of ORIGIN and WRONG_NAME_ORIGIN)
//   READY
// on standard output and serves until it is stopped (SIGINT or SIGTERM).
// The Linux build's tests start the same servers in their own process.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "fixtures/client_test_servers.hpp"
#include "stop_signal.hpp"

namespace {

void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fputs("usage: https-test-server\n", stderr);
        return 2;
    }
    test_programs::block_stop_signals();
    try {
        fixtures::ClientTestServers servers;
        const auto ca_file = std::filesystem::path(servers.root()) / "trusted-cas.pem";
        std::ofstream(ca_file, std::ios::binary) << servers.trusted_ca_pem();

        for (const auto& [key, value] : servers.values()) print(key + "=" + value);
        print("CA_FILE=" + ca_file.string());
        print("READY");
        std::fflush(stdout);
        test_programs::wait_for_stop_signal("https-test-server");
        servers.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "https-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
