/*
 * Runs component installation end to end against a test release server and a temporary host, then
 * checks the returned error text, the files on disk and the progress events. Two entry points are
 * driven: install_core_component, which reports progress to the app, prefixes its errors with the
 * component's name and extracts into a folder that may already hold files, and
 * download_and_extract_component, which replaces its target folder and returns the bare error. A
 * typical test builds a zip in memory, describes it as a manifest component, sets how the server
 * answers, and only then installs. A result equal to std::nullopt means success.
 */
#include "installer/install/component_install.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "fixtures/ready.hpp"
#include "fixtures/release_builder.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "fixtures/zip_writer.hpp"
#include "host/fs.hpp"
#include "host/native.hpp"
#include "installer/model/version.hpp"
#include "shell/fake_app.hpp"
#include "twin_archives.hpp"

namespace installer {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;
using shell::Json;
using shell::testing::FakeApp;

using fixtures::sha256_hex;

// Returns n bytes that are the same on every run but hardly compress, so an archive of them stays
// about as large as its input and the pacing and size tests can count on its length.
std::string noise(std::size_t n) {
    std::string s(n, '\0');
    std::uint32_t x = 12345;
    for (auto& c : s) {
        // The arithmetic is unsigned, so it wraps instead of overflowing. The low bits of such a
        // generator repeat after short cycles, which is why the byte is taken from bit 16 upwards.
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// GoogleTest builds a new fixture for each test, so changes to options, served files and recorded
// events don't carry over from one test to the next.
class ComponentInstallTest : public ::testing::Test {
  protected:
    ComponentInstallTest() {
        // The members are already constructed when this body runs, so the server can hand out its
        // certificate here; the downloads need it to accept the server's TLS connection.
        options.extra_ca_pem = server.ca_pem();
        options.stall_timeout = 10s;
    }

    // Serves the archive at /<asset> and describes it as a component.
    updater::ManifestComponent publish(const std::string& asset, const std::string& archive) {
        // Tests that need a paced, stalled or endless answer set a route for the same path instead
        // of, or after, this call.
        server.put_file("/" + asset, archive);
        return component(asset, archive);
    }
    // Only describes the archive and serves nothing. The digest is that of the bytes passed in, so
    // a test whose server sends other bytes gets a component that can't verify. Neither size_bytes
    // nor install_dir is set, so a test that depends on either assigns it afterwards.
    updater::ManifestComponent component(const std::string& asset, const std::string& archive) {
        updater::ManifestComponent c;
        c.version = "1.2.0";
        c.asset = asset;
        c.sha256 = sha256_hex(archive);
        c.url = server.url("/" + asset);
        return c;
    }
    // The asset's path in the work folder, as the download's error texts
    // name it; the file itself has a name of its own beside it.
    std::string archive_path(const std::string& asset) const { return work_dir() + "\\" + asset; }
    // What the work folder holds.
    static std::vector<std::string> work_files() {
        // A missing work folder gives an empty list, so the IsEmpty checks hold both when the
        // folder was never created and when it was cleaned out.
        std::vector<std::string> names;
        if (host::fs::is_dir(work_dir()))
            for (const auto& e : host::fs::list_dir(work_dir())) names.push_back(e.name);
        return names;
    }

    // Parses each recorded event in the order it was sent. The check inside is an EXPECT because
    // the fatal ASSERT form can't be used in a function that returns a value.
    std::vector<Json> payloads() const {
        std::vector<Json> out;
        for (const auto& e : app.events()) {
            EXPECT_EQ(e.name, "install:progress");
            out.push_back(Json::parse(e.payload));
        }
        return out;
    }

    // Declared first, so the temporary host exists before the server and the app are built and is
    // torn down after them.
    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    FakeApp app;
    ComponentFetchOptions options;
    const std::string install = "C:\\Program Files\\Tovrane";
};

// Pins the message templates and the exact JSON text, including the order of its keys.
TEST(DownloadReport, MessagesAndFields) {
    EXPECT_EQ(download_report_message("cli", 5 * 1048576, 10 * 1048576),
              "Downloading cli \u2014 5.0/10.0 MB (50%)");
    // 1572864 / 1048576 gives the 1.5. A total of 0 means the length is unknown, which selects the
    // short form without total or percentage.
    EXPECT_EQ(download_report_message("gui", 1572864, 0), "Downloading gui \u2014 1.5 MB");
    // More bytes than announced are shown as they are: 300 of 200 gives 150%, not capped at 100,
    // while both sizes round down to 0.0 MB.
    EXPECT_EQ(download_report_message("gui", 300, 200), "Downloading gui \u2014 0.0/0.0 MB (150%)");
    // The 17 is the overall install percentage and passes through unchanged; it isn't computed
    // from the 5 bytes received. With a total of 0 the JSON has no download_total key at all.
    const InstallProgress p = download_report("cli", "cli.zip", 17, 5, 0);
    EXPECT_EQ(progress_event_json(p),
              "{\"step\":\"download\",\"message\":\"Downloading cli \u2014 0.0 MB\","
              R"("percent":17,"complete":false,)"
              R"("error":null,"installed_components":[],"download_file":"cli.zip","download_received":5})");
}

// The archive is slightly over 640 KiB, so it leaves in 11 pieces of 64 KiB with 100 ms between
// them, which makes the transfer last about a second and gives the 200 ms report interval several
// chances to fire.
TEST_F(ComponentInstallTest, PacedCoreDownloadReportsEvery200MsThenExtracts) {
    const std::string big = noise(640 * 1024);
    const std::string archive = fixtures::make_zip(
        {{.name = "tovrane-cli.exe", .data = big}, {.name = "docs/readme.txt", .data = "hi"}});
    updater::ManifestComponent c = publish("cli-1.2.0.zip", archive);
    Reply paced = Reply::text(200, archive);
    paced.piece_size = 64 * 1024;
    paced.piece_pause = 100ms;
    server.route("/cli-1.2.0.zip", paced);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(install_core_component("cli", c, 10, install, app, options), std::nullopt);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    const auto events = payloads();
    ASSERT_GE(events.size(), 4u);
    // The first event is sent before any byte count exists, so it has no download_* keys. Its keys
    // appear sorted here because the payload was parsed and dumped again, unlike the raw text
    // checked in DownloadReport.
    EXPECT_EQ(events.front().dump(),
              R"({"complete":false,"error":null,"installed_components":[],"message":"Downloading cli...",)"
              R"("percent":10,"step":"download"})");
    EXPECT_EQ(events.back()["step"], "extract");
    EXPECT_EQ(events.back()["message"], "Extracting cli...");
    // Extraction is announced three points above the start percentage given to the call: 10
    // becomes 13. The reports in between all stay at 10.
    EXPECT_EQ(events.back()["percent"], 13);
    // Leaves out the opening download event and the closing extract event.
    const std::size_t reports = events.size() - 2;
    // About one report per 200 ms of a download lasting over a second.
    EXPECT_GE(reports, 3u);
    // The elapsed time covers the whole call, so it bounds the download from above: 1.1 s allows
    // at most 5 + 1 reports. The limit grows with the measured time, so a slow machine doesn't
    // break it.
    EXPECT_LE(reports, static_cast<std::size_t>(elapsed / 200ms) + 1);
    std::uint64_t last = 0;
    // Starts at 1 and stops before the last index to visit just the byte reports; received may
    // repeat between two of them but must not shrink.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        const Json& r = events[i];
        EXPECT_EQ(r["step"], "download");
        EXPECT_EQ(r["percent"], 10);
        EXPECT_EQ(r["download_file"], "cli-1.2.0.zip");
        const std::uint64_t received = r["download_received"];
        EXPECT_GE(received, last);
        last = received;
        // On a busy machine a report can come before the answer's head, when
        // the length is not known yet.
        const std::uint64_t total = r.value("download_total", std::uint64_t{0});
        // Only a report with neither bytes nor total is excused; once bytes have arrived, the
        // total must be known and equal the archive's size.
        if (total != 0 || received != 0)
            EXPECT_EQ(total, archive.size());
        EXPECT_EQ(r["message"], download_report_message("cli", received, total));
    }
    EXPECT_EQ(host::fs::read_file(install + "\\tovrane-cli.exe"), big);
    EXPECT_EQ(host::fs::read_file(install + "\\docs\\readme.txt"), "hi");
    EXPECT_THAT(work_files(), testing::IsEmpty());
    EXPECT_EQ(server.requests().at(0).header("User-Agent"), installer::kInstallerUserAgent);
}

// The answer carries no length, so the client can't learn the total. About 200 KiB in 32 KiB
// pieces takes 7 pieces and some 600 ms, enough for at least one report between the first and last
// events.
TEST_F(ComponentInstallTest, UnknownLengthUsesTheShortTemplateWithoutTotal) {
    const std::string archive = fixtures::make_zip({{.name = "a.bin", .data = noise(200 * 1024)}});
    updater::ManifestComponent c = component("gui.zip", archive);
    Reply paced = Reply::text(200, archive);
    paced.send_length = false;
    paced.piece_size = 32 * 1024;
    paced.piece_pause = 100ms;
    server.route("/gui.zip", paced);
    ASSERT_EQ(install_core_component("gui", c, 17, install, app, options), std::nullopt);
    const auto events = payloads();
    ASSERT_GE(events.size(), 3u);
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_FALSE(events[i].contains("download_total"));
        // MatchesRegex has to match the whole message, so a trailing total or percentage would
        // fail it.
        EXPECT_THAT(events[i]["message"].get<std::string>(),
                    testing::MatchesRegex("Downloading gui \u2014 [0-9]+\\.[0-9] MB"));
    }
}

// Core extraction merges into the folder: a file with the same name as an entry is overwritten and
// others stay. ModuleInstallReplacesItsFolder checks the opposite behaviour.
TEST_F(ComponentInstallTest, FastDownloadIntoAFolderThatHoldsFilesKeepsThem) {
    host::fs::create_dirs(install + "\\bin");
    host::fs::write_file(install + "\\keep.txt", "from an earlier install");
    host::fs::write_file(install + "\\bin\\tool.exe", "old");
    const std::string archive = fixtures::make_zip({{.name = "tool.exe", .data = "new", .method = 8}});
    updater::ManifestComponent c = publish("locales.zip", archive);
    c.install_dir = "bin";
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(install_core_component("locales", c, 24, install, app, options), std::nullopt);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(host::fs::read_file(install + "\\bin\\tool.exe"), "new");
    EXPECT_EQ(host::fs::read_file(install + "\\keep.txt"), "from an earlier install");
    const auto events = payloads();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["step"], "download");
    EXPECT_EQ(events.back()["step"], "extract");
    // The event count is exact only if the whole call took less than one report interval; on a
    // slower run a report may rightly appear, so the check is skipped.
    if (elapsed < 200ms)
        EXPECT_EQ(events.size(), 2u);  // no report under 200 ms

    // An empty install_dir and "." both stand for the install folder itself, so the entry lands
    // directly in it rather than under bin.
    for (const char* root : {"", "."}) {
        c.install_dir = root;
        ASSERT_EQ(install_core_component("locales", c, 24, install, app, options), std::nullopt);
        EXPECT_EQ(host::fs::read_file(install + "\\tool.exe"), "new");
    }
}

TEST_F(ComponentInstallTest, DigestMismatchDeletesTheArchiveAndExtractsNothing) {
    const std::string archive = fixtures::make_zip({{.name = "x.exe", .data = "x"}});
    updater::ManifestComponent c = publish("cli.zip", archive);
    // Replaces the digest with one of the right length, so the component gets past the check of
    // the digest's form and fails only when the downloaded bytes are hashed and compared.
    c.sha256 = std::string(64, '0');
    const auto error = install_core_component("cli", c, 10, install, app, options);
    EXPECT_EQ(error, "Failed to download cli: SHA-256 mismatch for " + archive_path("cli.zip") +
                         ": expected " + std::string(64, '0') + ", got " + sha256_hex(archive));
    EXPECT_THAT(work_files(), testing::IsEmpty());
    EXPECT_FALSE(host::fs::exists(install + "\\x.exe"));
    for (const Json& event : payloads()) EXPECT_EQ(event["step"], "download");  // no extract step
}

// The form of the digest is checked up front by both entry points, so a component that could never
// verify costs no traffic. The two expected texts differ only in the core call's prefix.
TEST_F(ComponentInstallTest, EmptyDigestIsRefusedBeforeAnyRequest) {
    updater::ManifestComponent c = publish("cli.zip", "whatever");
    c.sha256 = "";
    EXPECT_EQ(install_core_component("cli", c, 10, install, app, options),
              "Failed to download cli: invalid SHA-256 value: ");
    EXPECT_EQ(download_and_extract_component(c, "C:\\data\\modules\\alpha", options),
              "invalid SHA-256 value: ");
    EXPECT_EQ(server.request_count(), 0u);
}

// The server sends the response head and then goes silent, so connecting succeeds and only the
// stall limit can end the download. The limit is cut to 1 s to keep the test short, and the error
// text quotes both the rate and the seconds in force.
TEST_F(ComponentInstallTest, StalledDownloadFailsAfterTheStallLimit) {
    updater::ManifestComponent c = component("cli.zip", "never sent");
    Reply stall = Reply::text(200, "never sent");
    stall.stall_after_head = fixtures::kStallForever;
    server.route("/cli.zip", stall);
    options.stall_timeout = 1s;
    const auto error = install_core_component("cli", c, 10, install, app, options);
    ASSERT_FALSE(error.ok());
    EXPECT_THAT(error.text(), testing::StartsWith("Failed to download cli: download failed: "));
    EXPECT_THAT(error.text(),
                testing::HasSubstr("stalled: less than 1024 bytes per second arrived for 1 seconds"));
    EXPECT_THAT(work_files(), testing::IsEmpty());
}

// Far below any usable rate for the whole window is a stall too, while a
// slow link that sends in bursts with pauses between them still installs.
TEST_F(ComponentInstallTest, ATrickleEndsAsStalledWhileASlowLinkInBurstsInstalls) {
    // Both halves use the same limit of 2000 bytes per second over 2 s. The trickle averages 100
    // bytes per second and fails.
    options.stall_timeout = 2s;
    options.stall_rate = 2000;

    const std::string archive = fixtures::make_zip({{.name = "tool.exe", .data = noise(64 * 1024)}});
    updater::ManifestComponent c = component("cli.zip", archive);
    Reply trickle = Reply::text(200, archive);
    trickle.piece_size = 10;  // 100 bytes a second: it would take over ten minutes
    trickle.piece_pause = 100ms;
    server.route("/cli.zip", trickle);
    const auto error = install_core_component("cli", c, 10, install, app, options);
    ASSERT_FALSE(error.ok());
    EXPECT_THAT(error.text(), testing::StartsWith("Failed to download cli: download failed: "));
    EXPECT_THAT(error.text(),
                testing::HasSubstr("stalled: less than 2000 bytes per second arrived for 2 seconds"));
    EXPECT_THAT(work_files(), testing::IsEmpty());
    EXPECT_FALSE(host::fs::exists(install + "\\tool.exe"));

    // 8 KiB every half second, nothing in between.
    Reply bursts = Reply::text(200, archive);
    // This averages about 16 KiB per second, far above the limit, although nothing arrives for
    // most of each half second. The archive needs 9 pieces and so about 4 s, twice the stall
    // window, which shows that the window limits the rate and not the total time.
    bursts.piece_size = 8 * 1024;
    bursts.piece_pause = 500ms;
    server.route("/cli.zip", bursts);
    ASSERT_EQ(install_core_component("cli", c, 10, install, app, options), std::nullopt);
    EXPECT_TRUE(host::fs::is_file(install + "\\tool.exe"));
}

// The manifest signs each archive's size: an archive of another size is
// refused, one whose server announces more is refused before it is written.
TEST_F(ComponentInstallTest, TheSignedSizeMustMatchTheArchive) {
    const std::string archive = fixtures::make_zip({{.name = "tool.exe", .data = noise(4096)}});
    updater::ManifestComponent c = publish("cli.zip", archive);
    // The digest stays correct throughout, so the size alone causes the refusal. The announced
    // length is compared with the signed one, and the error quotes both.
    c.size_bytes = 1;
    EXPECT_EQ(
        install_core_component("cli", c, 10, install, app, options),
        fmt::format("Failed to download cli: size mismatch for {}: expected 1 bytes, the server announced {}",
                    archive_path("cli.zip"), archive.size()));
    // A signed size above the announced one is refused in the same way, so the signed size is an
    // exact value and not just an upper bound.
    c.size_bytes = 1'000'000'000'000;
    EXPECT_EQ(download_and_extract_component(c, "C:\\data\\modules\\alpha", options),
              fmt::format("size mismatch for {}: expected 1000000000000 bytes, the server announced {}",
                          archive_path("cli.zip"), archive.size()));
    EXPECT_THAT(work_files(), testing::IsEmpty());
    EXPECT_FALSE(host::fs::exists(install + "\\tool.exe"));

    c.size_bytes = archive.size();
    EXPECT_EQ(install_core_component("cli", c, 10, install, app, options), std::nullopt);
    EXPECT_TRUE(host::fs::is_file(install + "\\tool.exe"));
}

// Without a signed size an archive may be at most the limit: an answer that
// never ends, at line speed, fails the component and leaves nothing in the
// work folder, while an archive whose size is signed is held to that size
// alone.
TEST_F(ComponentInstallTest, WithoutASignedSizeAnEndlessArchiveEndsAtTheLimit) {
    // 1 << 20 is the 1048576 that the error text below quotes.
    options.unsigned_size_limit = 1 << 20;
    Reply endless = Reply::text(200, noise(64 * 1024));
    // A chunked answer announces no length, so the limit can only be enforced by counting bytes as
    // they arrive. That is also why the error says "at least": the full size is never known.
    endless.chunked = true;
    endless.endless = true;
    server.route("/cli.zip", endless);
    updater::ManifestComponent c = component("cli.zip", "not what is served");
    const auto core = install_core_component("cli", c, 10, install, app, options);
    EXPECT_THAT(core.text(), testing::StartsWith(fmt::format(
                                 "Failed to download cli: size limit exceeded for {}: at most 1048576 bytes "
                                 "without a signed size, got at least ",
                                 archive_path("cli.zip"))));
    // A success would turn into an empty string here and fail the matcher, so the check can't pass
    // by accident.
    EXPECT_THAT(
        download_and_extract_component(c, "C:\\data\\modules\\alpha", options).text_if_failed().value_or(""),
        testing::StartsWith("size limit exceeded for "));
    EXPECT_THAT(work_files(), testing::IsEmpty());

    // 2 << 20 is 2 MiB of noise, twice the limit. The ASSERT_GT below keeps that premise true if
    // either number is changed.
    const std::string archive = fixtures::make_zip({{.name = "tool.exe", .data = noise(2 << 20)}});
    c = publish("big.zip", archive);
    c.size_bytes = archive.size();
    ASSERT_GT(archive.size(), options.unsigned_size_limit);
    EXPECT_EQ(install_core_component("cli", c, 10, install, app, options), std::nullopt);
    EXPECT_TRUE(host::fs::is_file(install + "\\tool.exe"));
}

// The entry name climbs out of the target, so the download and digest succeed and only extraction
// fails. The core call then leaves its archive in the work folder, while the module call removes
// its own.
TEST_F(ComponentInstallTest, CoreExtractionFailureKeepsTheArchiveModuleFailureDoesNot) {
    const std::string archive = fixtures::make_zip({{.name = "../escape.txt", .data = "x"}});
    updater::ManifestComponent c = publish("bad.zip", archive);
    const auto core = install_core_component("cli", c, 10, install, app, options);
    const auto kept = work_files();
    ASSERT_EQ(kept.size(), 1u);
    // On disk the file is the asset name plus a dot and 16 hex digits. Extraction errors name this
    // real file, whereas download errors name the plain asset path that archive_path builds.
    EXPECT_THAT(kept[0], testing::MatchesRegex("bad\\.zip\\.[0-9a-f]{16}"));
    EXPECT_EQ(core, "Failed to extract cli: Unsafe path in archive " + work_dir() + "\\" + kept[0] +
                        ": ../escape.txt");
    EXPECT_EQ(host::fs::read_file(work_dir() + "\\" + kept[0]), archive);

    EXPECT_THAT(
        download_and_extract_component(c, "C:\\data\\modules\\alpha", options).text_if_failed().value_or(""),
        testing::MatchesRegex("Unsafe path in archive .*bad\\.zip\\.[0-9a-f]{16}: \\.\\./escape\\.txt"));
    // The same single file as before: the module call downloaded into another file, deleted it,
    // and left the one kept by the core call alone.
    EXPECT_EQ(work_files(), kept);
    // This is where "../escape.txt" would land if it were resolved against modules\alpha.
    EXPECT_FALSE(host::fs::exists("C:\\data\\modules\\escape.txt"));
}

// Two components of one manifest may name the same asset: each is fetched
// into a file of its own, the second while the first is extracted, and each
// folder gets its own archive's files. Each answer after the first is held
// back until the component before it has written its first entry, so it
// arrives while that extraction still reads.
TEST_F(ComponentInstallTest, ComponentsSharingAnAssetNameEachGetTheirOwnArchive) {
    const std::vector<std::string> keys{"cli", "gui", "locales"};
    std::map<std::string, TwinArchives> archives_of;
    std::map<std::string, updater::ManifestComponent> components;
    for (const auto& key : keys) {
        const auto& twins = archives_of.emplace(key, twin_archives(key)).first->second;
        updater::ManifestComponent c = component("bundle.zip", twins.honest);
        // The asset name is the same for all three, but the URL and install_dir differ by key, so
        // a mix-up in the work folder would show as one component's files in another's folder.
        c.url = server.url("/" + key + "/bundle.zip");
        c.install_dir = key;
        components.emplace(key, std::move(c));
    }
    for (const unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        // Set before ArchivesAhead is built from options, so each round runs with its own thread
        // count.
        options.extract.threads = threads;
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const std::string& answer = archives_of.at(keys[i]).honest;
            // Nothing is installed before the first component, so its answer has no file to wait
            // for and is sent at once.
            if (i == 0) {
                server.route("/" + keys[i] + "/bundle.zip", Reply::text(200, answer));
                continue;
            }
            const std::string before =
                install + "\\" + keys[i - 1] + "\\" + archives_of.at(keys[i - 1]).first_entry();
            // before is local to this pass of the loop and must be copied, since the handler runs
            // later. answer refers to a string inside archives_of, which outlives the server's use
            // of it, so a reference is enough.
            server.route("/" + keys[i] + "/bundle.zip", [before, &answer](const fixtures::RecordedRequest&) {
                EXPECT_TRUE(fixtures::eventually([&] { return host::fs::exists(before); }));
                return Reply::text(200, answer);
            });
        }
        ArchivesAhead archives(options);
        // All downloads are planned before the first install, which lets the next archive be
        // fetched while the current one is extracted. The installs must follow the order of keys:
        // gui's answer waits for a file that only cli's extraction writes.
        for (const auto& key : keys) archives.plan(components.at(key), ArchiveDownload::Form::Core);
        for (const auto& key : keys)
            EXPECT_EQ(install_core_component(key, components.at(key), 10, install, app, archives),
                      std::nullopt)
                << key;
        for (const auto& key : keys) archives_of.at(key).expect_honest_in(install + "\\" + key);
        EXPECT_THAT(work_files(), testing::IsEmpty());
        // Clears the first round's files. Otherwise the file each handler waits for would already
        // exist in the second round, and the answers would no longer be held back until extraction
        // is under way.
        host::fs::remove_tree(install);
    }
}

TEST_F(ComponentInstallTest, ModuleInstallReplacesItsFolder) {
    const std::string target = "C:\\data\\modules\\alpha";
    host::fs::create_dirs(target + "\\old");
    host::fs::write_file(target + "\\old\\stale.py", "stale");
    host::fs::write_file("C:\\outside.txt", "precious");
    // The link sits inside the folder to be replaced and points outside it. Removing the old tree
    // must delete the link itself and leave the file it points to untouched.
    std::filesystem::create_symlink(host::to_native("C:\\outside.txt"),
                                    host::to_native(target + "\\link.txt"));
    const std::string archive = fixtures::make_zip({{.name = "module.py", .data = "fresh", .method = 8}});
    updater::ManifestComponent c = publish("module-alpha.zip", archive);
    ASSERT_EQ(download_and_extract_component(c, target, options), std::nullopt);
    EXPECT_EQ(host::fs::read_file(target + "\\module.py"), "fresh");
    EXPECT_FALSE(host::fs::exists(target + "\\old"));
    EXPECT_EQ(host::fs::type_of(target + "\\link.txt", false), host::fs::FileType::None);
    EXPECT_EQ(host::fs::read_file("C:\\outside.txt"), "precious");
    EXPECT_THAT(work_files(), testing::IsEmpty());
    EXPECT_TRUE(app.events().empty());

    // With a plain file where the target folder belongs, the call fails with a system error, and
    // the downloaded archive is still removed from the work folder.
    host::fs::write_file("C:\\data\\modules\\file", "a file in the target's place");
    const auto error = download_and_extract_component(c, "C:\\data\\modules\\file", options);
    ASSERT_FALSE(error.ok());
    EXPECT_THAT(error.text(), testing::EndsWith("(os error 20)"));
    EXPECT_THAT(work_files(), testing::IsEmpty());

    // A folder the removal guard protects is refused and left whole.
    const std::string app_data = host::env::get("APPDATA").value();
    // Gives the protected folder some content, so the last check would notice a partial removal
    // and not just the loss of the folder itself.
    host::fs::create_dirs(app_data + "\\Other");
    EXPECT_THAT(download_and_extract_component(c, app_data, options).text_if_failed().value_or(""),
                testing::StartsWith("Refusing to remove " + app_data + ": "));
    EXPECT_TRUE(host::fs::is_dir(app_data + "\\Other"));
}

TEST_F(ComponentInstallTest, AssetOrFolderLeadingElsewhereIsRefusedBeforeDownloading) {
    const std::string archive = fixtures::make_zip({{.name = "a", .data = "a"}});
    updater::ManifestComponent c = publish("ok.zip", archive);
    // Only a bare file name is accepted: these climb with either kind of separator, name a
    // subfolder or a drive, or leave no file name at all. The URL stays valid, so the refusal
    // comes from the asset name alone.
    for (const char* asset : {"..\\evil.zip", "sub/evil.zip", "C:evil.zip", "", ".."}) {
        SCOPED_TRACE(asset);
        c.asset = asset;
        EXPECT_EQ(install_core_component("cli", c, 10, install, app, options),
                  fmt::format("Failed to download cli: unsafe asset file name in manifest: {}", asset));
        EXPECT_EQ(download_and_extract_component(c, "C:\\data\\modules\\m", options),
                  fmt::format("unsafe asset file name in manifest: {}", asset));
    }
    // Restores a good name; otherwise the asset check would fail first and the install_dir check
    // would never be reached.
    c.asset = "ok.zip";
    // A folder given must be strictly below the install folder: no component
    // that climbs or stays put, none empty.
    for (const char* dir : {"..\\up", "C:\\Windows", "\\abs", "a\\..\\..\\up", "a\\..", "bin\\..\\..",
                            "./bin", "bin/.", "bin//x", "bin\\"}) {
        SCOPED_TRACE(dir);
        c.install_dir = dir;
        EXPECT_EQ(install_core_component("cli", c, 10, install, app, options),
                  fmt::format("Failed to download cli: unsafe install_dir in manifest: {}", dir));
    }
    // Covers both loops: every refusal above came before the server was contacted.
    EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace installer
