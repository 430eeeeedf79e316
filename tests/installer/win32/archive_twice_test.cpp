// One archive fetched twice in an install (a module named twice) on a real
// Windows file system under Wine, from the Linux-side https-test-server: the
// second answer arrives while the first download's file is being extracted,
// and may be a hostile one whose entries keep the honest CRC-32s. Only the
// bytes whose digest matched may reach the target.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/ready.hpp"
#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "installer/install/component_install.hpp"
#include "installer/twin_archives.hpp"
#include "updater/crypto.hpp"
#include "updater/http_client.hpp"
#include "updater/http_test_server.hpp"

namespace installer {
namespace {

const fixtures::HttpTestServer& server() {
    return fixtures::HttpTestServer::get();
}

// A gate of the server's own for this run alone: tests running at once
// never let each other's answers go.
std::string fresh_gate() {
    std::random_device random;
    return fmt::format("{:08x}{:08x}", random(), random());
}

// The asset's work files left in the work folder.
std::vector<std::string> work_files_of(const std::string& asset) {
    std::vector<std::string> names;
    if (host::fs::is_dir(work_dir()))
        for (const auto& e : host::fs::list_dir(work_dir()))
            if (e.name.starts_with(asset))
                names.push_back(e.name);
    return names;
}

TEST(ArchiveTwiceUnderWine, EachDownloadIsExtractedOnlyFromItsOwnVerifiedFile) {
    // The server's twins are made by the same fixture with the same tag.
    const auto twins = twin_archives("twin");
    ASSERT_EQ(updater::crypto::to_hex(updater::crypto::sha256(twins.honest)), server().value("TWIN_SHA256"));
    ASSERT_EQ(std::to_string(twins.honest.size()), server().value("TWIN_SIZE"));

    const fixtures::TempHost host;
    const std::string target = host.path("modules\\alpha");
    const std::string asset = "module-twin-" + fresh_gate() + ".zip";
    ComponentFetchOptions options;

    for (const bool hostile : {false, true}) {
        for (const unsigned threads : {1u, 4u}) {
            SCOPED_TRACE(testing::Message()
                         << (hostile ? "hostile" : "honest") << ", " << threads << " threads");
            const std::string gate = fresh_gate();
            updater::ManifestComponent c;
            c.version = "1.0.0";
            c.asset = asset;
            c.sha256 = server().value("TWIN_SHA256");
            c.size_bytes = twins.honest.size();
            c.url = server().url(
                fmt::format("/twin/gated.zip?gate={}&second={}", gate, hostile ? "altered" : "honest"));
            options.extract.threads = threads;

            // Lets the second answer go once the first extraction has begun,
            // or when the test no longer waits for it.
            std::atomic<bool> done{false};
            std::thread watcher([&] {
                EXPECT_TRUE(fixtures::eventually(
                    [&] { return done || host::fs::exists(target + "\\" + twins.first_entry()); }));
                const updater::http::Client client{updater::http::ClientOptions{}};
                EXPECT_EQ(client.get(server().url("/twin/release?gate=" + gate)).status(), 200);
            });
            Failure first;
            Failure second;
            {
                ArchivesAhead archives(options);
                archives.plan(c, ArchiveDownload::Form::Module);
                archives.plan(c, ArchiveDownload::Form::Module);
                first = download_and_extract_component(c, target, archives);
                second = download_and_extract_component(c, target, archives);
            }
            done = true;
            watcher.join();

            EXPECT_EQ(first, std::nullopt);
            if (hostile)
                EXPECT_THAT(second.text_if_failed().value_or(""), testing::StartsWith("SHA-256 mismatch"));
            else
                EXPECT_EQ(second, std::nullopt);
            twins.expect_honest_in(target);
            EXPECT_THAT(work_files_of(asset), testing::IsEmpty());
            host::fs::remove_tree(target);
        }
    }
}

}  // namespace
}  // namespace installer
