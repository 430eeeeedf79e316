// The verified download and the update check on WinHTTP, against the
// Linux-side HTTPS test server and the release it publishes.
#include <gtest/gtest.h>

#include <memory>
#include <variant>

#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "http_test_server.hpp"
#include "temp_folder.hpp"
#include "updater/download.hpp"
#include "updater/extract.hpp"
#include "updater/relay.hpp"

namespace http = updater::http;

namespace {

// Digests, sizes, the release version and the public key are read from the server as well, so the
// tests hold no copies of what it publishes.
const fixtures::HttpTestServer& server() {
    return fixtures::HttpTestServer::get();
}

std::shared_ptr<const http::Client> client() {
    http::ClientOptions options;
    options.user_agent = "tovrane-installer/0.1.4";
    options.timeout = std::chrono::seconds(60);
    return std::make_shared<const http::Client>(options);
}

TEST(WinHttpDownload, VerifiedDownloadKeepsTheFileOnlyWithTheRightDigestAndSize) {
    fixtures::TempFolder temp;
    // The folder sub is not created here, so the download has to create it.
    const std::string file = temp / "sub\\large.zip";
    const std::string sha = server().value("LARGE_SHA256");
    const auto size = std::stoull(server().value("LARGE_SIZE"));
    const auto c = client();

    auto progress = std::make_shared<updater::DownloadProgress>();
    EXPECT_EQ(updater::download_verified(*c, server().url("/large"), file, sha, progress, size),
              std::nullopt);
    EXPECT_EQ(host::fs::file_size(file), size);
    EXPECT_EQ(progress->read()->received, size);
    EXPECT_EQ(progress->read()->total, size);

    const std::string wrong(64, '0');
    // The good file of the first download is still at this path, and the failed one must not leave
    // it there either. The digest has the right length of 64 hex digits, so it fails by
    // comparison.
    const auto mismatch = updater::download_verified(*c, server().url("/large"), file, wrong, nullptr);
    ASSERT_TRUE(mismatch);
    ASSERT_TRUE(mismatch->as<updater::DownloadError::Sha256Mismatch>()) << mismatch->message();
    EXPECT_EQ(mismatch->as<updater::DownloadError::Sha256Mismatch>()->actual, sha);
    EXPECT_FALSE(host::fs::exists(file));

    // The digest is right this time: a size that is off by one byte is enough to refuse the file.
    const auto short_size =
        updater::download_verified(*c, server().url("/large"), file, sha, nullptr, size - 1);
    ASSERT_TRUE(short_size);
    EXPECT_TRUE(short_size->as<updater::DownloadError::SizeMismatch>()) << short_size->message();
    EXPECT_FALSE(host::fs::exists(file));
}

TEST(WinHttpDownload, StatusAndBrokenBodyAreHttpErrorsAndLeaveNoFile) {
    fixtures::TempFolder temp;
    const std::string file = temp / "x.zip";
    const auto c = client();
    // No digest is given, so the failure has to come from the HTTP status.
    const auto missing =
        updater::download_verified(*c, server().url("/missing"), file, std::nullopt, nullptr);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->message(), "download failed: " + server().url("/missing") + " returned 404 Not Found");

    // Here the body fails instead of the status. The message is compared up to the opening
    // bracket, since the url follows there.
    const auto cut = updater::download_verified(*c, server().url("/cut"), file, std::nullopt, nullptr);
    ASSERT_TRUE(cut);
    ASSERT_TRUE(cut->as<updater::DownloadError::Http>()) << cut->message();
    EXPECT_TRUE(cut->message().starts_with("download failed: request or response body error for url ("))
        << cut->message();
    EXPECT_FALSE(host::fs::exists(file));
}

// Without a signed size the limit ends an answer that never ends.
TEST(WinHttpDownload, AnEndlessAnswerEndsAtTheLimitAndLeavesNoFile) {
    fixtures::TempFolder temp;
    const std::string file = temp / "endless.zip";
    auto progress = std::make_shared<updater::DownloadProgress>();
    // Neither digest nor size is given, so the last argument, 1 << 20 = 1048576 bytes, is what
    // stops the transfer. The temporary client lives until the end of the statement, which covers
    // the whole download.
    const auto error = updater::download_verified(*client(), server().url("/endless"), file, std::nullopt,
                                                  progress, std::nullopt, 1 << 20);
    ASSERT_TRUE(error);
    const auto* limit = error->as<updater::DownloadError::SizeLimit>();
    ASSERT_TRUE(limit) << error->message();
    // The transfer was stopped, so the full size is unknown and the count is a lower bound. It
    // includes the bytes that crossed the limit, while the progress checked below does not go past
    // it.
    EXPECT_EQ(limit->seen, updater::DownloadError::SizeMismatch::Seen::AtLeast);
    EXPECT_GT(limit->actual, 1u << 20);
    EXPECT_TRUE(error->message().starts_with("size limit exceeded for " + file +
                                             ": at most 1048576 bytes without a signed size, got at least "))
        << error->message();
    EXPECT_LE(progress->read()->received, 1u << 20);
    EXPECT_FALSE(host::fs::exists(file));
}

// A download writes a file of its own, and what is extracted is read through
// the handle that wrote and verified it: while it is open no other opener can
// write it, and a second download of the same name,
// whose bytes pass the entry's CRC-32 but not the digest, touches neither.
TEST(WinHttpDownload, AVerifiedFileIsItsOwnAndCannotBeWrittenWhileItIsRead) {
    fixtures::TempFolder temp;
    const std::string folder = temp / "work";
    const std::string sha = server().value("ARCHIVE_SHA256");
    const auto c = client();

    auto result = updater::download_verified_new_file(*c, server().url("/archive.zip"), folder, "archive.zip",
                                                      sha, nullptr);
    ASSERT_TRUE(std::holds_alternative<updater::VerifiedFile>(result))
        << std::get<updater::DownloadError>(result).message();
    // Moves the file out of the variant with its handle still open. The checks up to the
    // extraction need that handle: it is what keeps other writers away.
    auto verified = std::move(std::get<updater::VerifiedFile>(result));
    // The file gets a name of its own in the folder, so a second download of archive.zip does not
    // land on the same path.
    EXPECT_NE(verified.path, folder + "\\archive.zip");
    const std::string bytes = host::fs::read_file(verified.path);  // others may read it

    // Another opener cannot write or truncate it.
    for (const auto mode : {host::fs::File::Mode::Write, host::fs::File::Mode::Append})
        EXPECT_THROW(host::fs::File(verified.path, mode), host::OsError);
    EXPECT_THROW(host::fs::write_file(verified.path, "replaced"), host::OsError);

    // The same name again, answered with other bytes: refused, and gone.
    const auto altered = updater::download_verified_new_file(*c, server().url("/archive-altered.zip"), folder,
                                                             "archive.zip", sha, nullptr);
    ASSERT_TRUE(std::holds_alternative<updater::DownloadError>(altered));
    const auto& error = std::get<updater::DownloadError>(altered);
    ASSERT_TRUE(error.as<updater::DownloadError::Sha256Mismatch>()) << error.message();
    // The error names the path that was asked for, not the name the download really wrote to.
    EXPECT_EQ(error.as<updater::DownloadError::Sha256Mismatch>()->file, folder + "\\archive.zip");
    // The one file left is the verified one; the refused download left nothing behind.
    EXPECT_EQ(host::fs::list_dir(folder).size(), 1u);

    const std::string target = temp / "out";
    host::fs::create_dirs(target);
    // Only the handle is moved, so verified.path stays usable. The extraction takes the handle
    // over and closes it, which the removal at the end of the test counts on.
    EXPECT_EQ(updater::extract_zip(std::move(verified.file), verified.path, target, {.threads = 4}),
              std::nullopt);
    const std::string payload = host::fs::read_file(target + "\\payload.txt");
    // rfind with position 0 matches at the start or not at all, so this is a starts-with test.
    EXPECT_EQ(payload.rfind("honest payload\n", 0), 0u);
    EXPECT_EQ(payload.find("ALTERED"), std::string::npos);
    EXPECT_EQ(host::fs::read_file(verified.path), bytes);
    host::fs::remove_file(verified.path);  // closed by the extraction
    EXPECT_TRUE(host::fs::list_dir(folder).empty());
}

TEST(WinHttpRelay, UpdateCheckFetchesAndVerifiesThePublishedRelease) {
    const updater::RelayClient relay{server().origin(), client()};
    const auto result = updater::check_for_update(relay, "stable", "windows-x64", "", "client-id",
                                                  server().value("PUBLIC_KEY"));
    const auto* available = std::get_if<updater::AvailableRelease>(&result);
    // The streamed text is evaluated only when the check fails, and std::get runs only if the
    // variant does hold an error.
    ASSERT_TRUE(available) << (std::holds_alternative<updater::ManifestError>(result)
                                   ? std::get<updater::ManifestError>(result).message()
                                   : "no release");
    EXPECT_EQ(available->manifest.version, server().value("RELEASE_VERSION"));
    EXPECT_TRUE(available->manifest.components.contains("cli"));

    // Nobody listens on the address: the check fails with the client's text.
    const updater::RelayClient gone{"https://localhost:1", client()};
    const auto failed = updater::check_for_update(gone, "stable", "windows-x64", "", "client-id",
                                                  server().value("PUBLIC_KEY"));
    const auto* error = std::get_if<updater::ManifestError>(&failed);
    ASSERT_TRUE(error);
    ASSERT_TRUE(error->as<updater::ManifestError::RelayRequest>()) << error->message();
    // The searched text stops at the question mark, so the query parameters are left out of the
    // comparison.
    EXPECT_NE(error->message().find("error sending request for url (https://localhost:1/v1/updates/check?"),
              std::string::npos)
        << error->message();
}

}  // namespace
