#pragma once
// The servers of the HTTP client's tests (fixtures/client_test_servers.hpp)
// as the tests see them, by their KEY=VALUE lines. On Windows they are
// https-test-server's, started on the Linux side; the lines are read from the
// file named by TOVRANE_TEST_SERVER (tests/windows/start-server.sh writes it)
// and the tests' CA is in the user's certificate store. On Linux the servers
// run in the test's own process and every client built afterwards trusts
// their CA (a test build's switch).
#include <gtest/gtest.h>

#include <map>
#include <string>

#ifdef _WIN32
#include <cstdlib>
#include <fstream>

#include "fixtures/wine_path.hpp"
#else
#include "fixtures/client_test_servers.hpp"
#include "updater/http_client.hpp"
#include "updater/test_trust.hpp"
#endif

namespace fixtures {

class HttpTestServer {
  public:
    static const HttpTestServer& get() {
        static const HttpTestServer server;
        return server;
    }

    // A value; fails the test when the servers have none of that name.
    std::string value(const std::string& key) const {
        const auto it = values_.find(key);
        if (it == values_.end()) {
            ADD_FAILURE() << "the test server printed no " << key << " (" << source_ << ")";
            return {};
        }
        return it->second;
    }
    std::string origin() const { return value("ORIGIN"); }
    std::string url(const std::string& path) const { return origin() + path; }

  private:
#ifdef _WIN32
    HttpTestServer() {
        const char* file = std::getenv("TOVRANE_TEST_SERVER");
        source_ = std::string("TOVRANE_TEST_SERVER=") + (file ? file : "");
        // The variable holds the Linux path the Linux-side server wrote.
        std::ifstream in(file ? fixtures::wine_path(file) : std::string());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (const auto eq = line.find('='); eq != std::string::npos)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
#else
    HttpTestServer() : source_("in-process servers") {
        for (const auto& [key, value] : servers_.values()) values_[key] = value;
        updater::http::trust_extra_ca_for_tests(servers_.trusted_ca_pem());
    }
    ClientTestServers servers_;
#endif

    std::string source_;
    std::map<std::string, std::string> values_;
};

}  // namespace fixtures
