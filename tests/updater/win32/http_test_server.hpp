#pragma once
// The Linux-side HTTPS test server as the Windows tests see it: the lines it
// printed (KEY=VALUE), read from the file named by TOVRANE_TEST_SERVER
// (tests/windows/start-server.sh writes it; the server's routes are listed
// in tests/programs/https_test_server.cpp).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace fixtures {

class HttpTestServer {
  public:
    static const HttpTestServer& get() {
        static const HttpTestServer server;
        return server;
    }

    // A printed value; fails the test when the server did not print it.
    std::string value(const std::string& key) const {
        const auto it = values_.find(key);
        if (it == values_.end()) {
            ADD_FAILURE() << "the test server printed no " << key << " (TOVRANE_TEST_SERVER=" << file_ << ")";
            return {};
        }
        return it->second;
    }
    std::string origin() const { return value("ORIGIN"); }
    std::string url(const std::string& path) const { return origin() + path; }

  private:
    HttpTestServer() {
        const char* file = std::getenv("TOVRANE_TEST_SERVER");
        file_ = file ? file : "";
        std::ifstream in(file_);
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (const auto eq = line.find('='); eq != std::string::npos)
                values_[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }

    std::string file_;
    std::map<std::string, std::string> values_;
};

}  // namespace fixtures
