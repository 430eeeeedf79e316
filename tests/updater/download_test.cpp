#include "updater/download.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <thread>
#include <variant>
#include <vector>

#include "fixtures/ready.hpp"
#include "fixtures/release_builder.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"

namespace updater {
namespace {

using namespace std::chrono_literals;
using fixtures::Reply;

using fixtures::sha256_hex;

// The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Byte i is the low eight bits of (i * 131) ^ (i >> 7). The product alone repeats every 256 bytes;
// the shifted term makes neighbouring stretches differ, so a lost or swapped piece changes the
// digest. For example, byte 0 is 0, while byte 256 is 0 ^ 2 = 2.
std::string pattern(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131) ^ (i >> 7));
    return s;
}

// GoogleTest builds a new fixture for each test, so routes, request counts and files do not carry
// over. Members are destroyed in reverse order: the client goes first, then the server it talks
// to, then the folders.
class DownloadTest : public ::testing::Test {
  protected:
    // Builds the client on first use and hands out the same one afterwards, so the reference stays
    // valid for the whole test. It has to take the server's CA certificate, and its timeout is the
    // fixtures' long one; a test that wants a timeout to strike makes a client of its own.
    const http::Client& client() {
        if (!client_) {
            http::ClientOptions o;
            o.user_agent = "tovrane-installer/0.1.4";
            o.timeout = fixtures::kReadyTimeout;
            o.extra_ca_pem = server.ca_pem();
            client_.emplace(o);
        }
        return *client_;
    }
    // Drops the first three characters without looking at them, so the path must be absolute with
    // a drive, and any drive letter lands in drive_c. A path shorter than three characters makes
    // substr throw.
    std::filesystem::path native(std::string_view c_path) const {
        // "C:\dl\x.bin" -> <prefix>/drive_c/dl/x.bin
        std::string rest(c_path.substr(3));
        // On Linux a backslash is an ordinary file name character, so without this the whole rest
        // would name one file instead of nested folders.
        for (char& c : rest)
            if (c == '\\')
                c = '/';
        return host.drive_c() / rest;
    }
    // Creates the parent folders too and replaces what was there. The stream is a temporary, so
    // the content is flushed and closed before the function returns.
    void put_existing(std::string_view c_path, std::string_view content) const {
        const auto p = native(c_path);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    // A missing file reads as an empty string here, just like an empty one; use exists() to tell
    // them apart.
    std::string content_of(std::string_view c_path) const {
        std::ifstream in(native(c_path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Follows links, so a dangling link counts as absent.
    bool exists(std::string_view c_path) const { return std::filesystem::exists(native(c_path)); }

    fixtures::TempHost host;
    fixtures::ReleaseServer server;
    std::optional<http::Client> client_;
};

// A refused digest is the failure that leaves an older file alone: nothing has been asked of the
// server, so the destination has not been touched. The error carries the value with the blanks
// around it trimmed, which is why three spaces are reported as an empty text.
TEST_F(DownloadTest, ExpectedDigestIsCheckedBeforeAnyRequest) {
    const std::string body = "archive bytes";
    const std::string good = sha256_hex(body);
    server.route("/a.zip", Reply::text(200, body));

    struct Case {
        std::string given;
        std::optional<std::string> invalid;  // the text InvalidSha256 carries, if refused
    };
    // The sixth value keeps the right length, 32 + 1 + 31 = 64 characters, but has a blank inside,
    // so neither a length check nor trimming the ends is enough to judge it.
    const Case cases[] = {
        {good, std::nullopt},
        {" \t" + upper(good) + " \n\u3000", std::nullopt},  // any case, Unicode blanks around
        {good.substr(1), good.substr(1)},                   // 63 digits
        {good + "0", good + "0"},                           // 65 digits
        {"g" + good.substr(1), "g" + good.substr(1)},       // not hexadecimal
        {good.substr(0, 32) + " " + good.substr(33), good.substr(0, 32) + " " + good.substr(33)},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The accepted values do send requests, so the count must start from zero for each case or
        // the check for no request would see theirs.
        server.clear_requests();
        put_existing("C:\\dl\\a.zip", "older file");
        const auto error =
            download_verified(client(), server.url("/a.zip"), "C:\\dl\\a.zip", c.given, nullptr);
        if (!c.invalid) {
            // The streamed message is evaluated only when the expectation fails, that is when
            // there is an error, so the empty optional is not dereferenced on success.
            EXPECT_FALSE(error.has_value()) << error->message();
            EXPECT_EQ(content_of("C:\\dl\\a.zip"), body);
            continue;
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->as<DownloadError::InvalidSha256>(), nullptr);
        EXPECT_EQ(*error, DownloadError{DownloadError::InvalidSha256{*c.invalid}});
        EXPECT_EQ(error->message(), "invalid SHA-256 value: " + *c.invalid);
        EXPECT_EQ(server.request_count(), 0u);
        EXPECT_EQ(content_of("C:\\dl\\a.zip"), "older file");
    }
}

// The older file is removed as well, so a later step cannot take a leftover for the archive just
// asked for. 599 has no registered reason phrase and shows the placeholder text instead.
TEST_F(DownloadTest, StatusOutsideSuccessFailsWithReasonPhraseAndDeletesTheFile) {
    server.route("/gone.zip", Reply::text(404, "not here"));
    server.route("/odd.zip", Reply::text(599, "odd"));
    server.route("/err.zip", Reply::text(500, "oops"));
    const struct {
        std::string path, shown;
    } cases[] = {
        {"/gone.zip", "404 Not Found"},
        {"/odd.zip", "599 <unknown status code>"},
        {"/err.zip", "500 Internal Server Error"},
    };
    for (const auto& c : cases) {
        put_existing("C:\\dl\\x.zip", "left by an earlier attempt");
        const auto url = server.url(c.path);
        const auto error = download_verified(client(), url, "C:\\dl\\x.zip", std::nullopt, nullptr);
        ASSERT_TRUE(error.has_value());
        EXPECT_NE(error->as<DownloadError::Http>(), nullptr);
        EXPECT_EQ(error->message(), "download failed: " + url + " returned " + c.shown);
        EXPECT_FALSE(exists("C:\\dl\\x.zip"));
    }
}

TEST_F(DownloadTest, DigestMismatchDeletesTheFileAndNamesPathExpectedAndActual) {
    const std::string body = "tampered archive";
    server.route("/m.zip", Reply::text(200, body));
    const std::string wanted(64, 'a');
    // The digest goes in as capitals and comes back in small letters in the message, so the error
    // shows the normalised form. The folder does not exist yet; the download has to create it.
    const auto error = download_verified(client(), server.url("/m.zip"), "C:\\dl\\new folder\\m.zip",
                                         upper(wanted), nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->as<DownloadError::Sha256Mismatch>(), nullptr);
    EXPECT_EQ(error->message(), "SHA-256 mismatch for C:\\dl\\new folder\\m.zip: expected " + wanted +
                                    ", got " + sha256_hex(body));
    EXPECT_FALSE(exists("C:\\dl\\new folder\\m.zip"));
    EXPECT_TRUE(std::filesystem::is_directory(native("C:\\dl\\new folder")));  // created folders stay
}

// Each download into a new file gets a name of its own beside whatever is in
// the folder, reads back through its handle what was verified, and a failed
// one removes only the file it made.
TEST_F(DownloadTest, ANewFileOfItsOwnPerDownloadAndFailuresRemoveOnlyTheirs) {
    const std::string body = pattern(300000);
    server.route("/m.zip", Reply::text(200, body));
    put_existing("C:\\dl\\m.zip", "someone else's file");

    // Keeps both results, with their open files, until the end of the test, so the second download
    // runs while the first file is still in use.
    std::vector<VerifiedFile> verified;
    for (int i = 0; i < 2; ++i) {
        auto result = download_verified_new_file(client(), server.url("/m.zip"), "C:\\dl", "m.zip",
                                                 sha256_hex(body), nullptr, body.size());
        ASSERT_TRUE(std::holds_alternative<VerifiedFile>(result))
            << std::get<DownloadError>(result).message();
        verified.push_back(std::move(std::get<VerifiedFile>(result)));
        // The suffix is a dot and 16 small hexadecimal digits; the pattern must match the entire
        // path, so nothing may follow them.
        EXPECT_THAT(verified.back().path, testing::MatchesRegex("C:\\\\dl\\\\m\\.zip\\.[0-9a-f]{16}"));
        // The buffer is one byte longer than the body. If the file held more than 300000 bytes,
        // the read would return 300001 and the comparison would fail instead of missing the
        // surplus.
        std::string back(body.size() + 1, '\0');
        back.resize(verified.back().file.read_at(0, back.data(), back.size()));
        EXPECT_EQ(back, body);
    }
    EXPECT_NE(verified[0].path, verified[1].path);
    EXPECT_EQ(content_of("C:\\dl\\m.zip"), "someone else's file");

    // One failure for each check: a wrong digest with the right size, then the right digest with a
    // size one byte too small (299999). Both messages name the requested m.zip, not the generated
    // name.
    for (const auto& [digest, size] :
         {std::pair(std::string(64, '0'), body.size()), std::pair(sha256_hex(body), body.size() - 1)}) {
        const auto failed = download_verified_new_file(client(), server.url("/m.zip"), "C:\\dl", "m.zip",
                                                       digest, nullptr, size);
        ASSERT_TRUE(std::holds_alternative<DownloadError>(failed));
        EXPECT_THAT(std::get<DownloadError>(failed).message(),
                    testing::HasSubstr(" for C:\\dl\\m.zip: expected "));
    }
    // Three entries are the foreign m.zip and the two verified files; a file left by either failed
    // download would make it four or more.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(native("C:\\dl")), {}), 3);
}

TEST_F(DownloadTest, BrokenTransfersDeleteTheFile) {
    // The connection ends after 5000 while the body has 100000 bytes, so the transfer breaks off
    // part way.
    Reply cut = Reply::text(200, pattern(100000));
    cut.cut_after = 5000;
    server.route("/cut.zip", cut);
    Reply stall = Reply::text(200, pattern(100000));
    stall.piece_size = 1000;
    // The first piece arrives and the next does not come in the test's time, so only the client's
    // timeout can end this download.
    stall.piece_pause = fixtures::kStallForever;
    server.route("/stall.zip", stall);

    put_existing("C:\\dl\\c.zip", "old");
    auto error = download_verified(client(), server.url("/cut.zip"), "C:\\dl\\c.zip", std::nullopt, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->as<DownloadError::Http>(), nullptr);
    EXPECT_THAT(error->message(),
                ::testing::StartsWith("download failed: request or response body error for url (" +
                                      server.url("/cut.zip") + "): "));
    EXPECT_FALSE(exists("C:\\dl\\c.zip"));

    // The shared client waits for the fixtures' long timeout, so the stall gets a client with a
    // short one.
    http::ClientOptions o;
    o.timeout = 5s;  // long enough for the head while the parallel test run loads the machine
    o.extra_ca_pem = server.ca_pem();
    error =
        download_verified(http::Client(o), server.url("/stall.zip"), "C:\\dl\\s.zip", std::nullopt, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "download failed: request or response body error for url (" +
                                    server.url("/stall.zip") + "): operation timed out");
    EXPECT_FALSE(exists("C:\\dl\\s.zip"));

    // No answer at all: the request error, and an old file is removed too.
    std::string dead_url;
    {
        // The server lives just long enough to give a URL with a real port. After the block
        // nothing answers there, which makes the request itself fail, not the body.
        fixtures::ReleaseServer gone;
        dead_url = gone.url("/x.zip");
    }
    put_existing("C:\\dl\\d.zip", "old");
    error = download_verified(client(), dead_url, "C:\\dl\\d.zip", std::nullopt, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->message(),
                ::testing::StartsWith("download failed: error sending request for url (" + dead_url + "): "));
    EXPECT_FALSE(exists("C:\\dl\\d.zip"));

    // A scheme other than http(s) is refused before anything is fetched.
    error = download_verified(client(), "file:///etc/passwd", "C:\\dl\\p", std::nullopt, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(),
              "download failed: builder error for url (file:///etc/passwd): URL scheme is not allowed");
    EXPECT_FALSE(exists("C:\\dl\\p"));
}

// The signed size bounds the body: a server cannot make the download write
// more than was signed, however long it announces or keeps sending.
TEST_F(DownloadTest, TheExpectedSizeBoundsTheBody) {
    const std::string body = pattern(128);
    server.route("/exact.zip", Reply::text(200, body));

    // Ten GiB announced; the head alone must end it, the body never comes.
    Reply huge = Reply::text(200, pattern(4096));
    // Turns off the server's own length so that the false Content-Length below is the one sent.
    huge.send_length = false;
    huge.headers = {{"Content-Length", "10737418240"}};
    huge.stall_after_head = fixtures::kStallForever;
    server.route("/huge.zip", huge);
    // Copies huge with its stall after the head, so an announced length below the signed 128 must
    // also end the download without waiting for a body.
    Reply small = huge;
    small.headers = {{"Content-Length", "64"}};
    server.route("/small.zip", small);

    // No length: the download stops at the first piece beyond the size
    // instead of waiting for the rest, which never comes.
    Reply endless = Reply::text(200, pattern(100000));
    endless.send_length = false;
    // The first piece of 1000 bytes already exceeds 128, so the download has what it needs to stop
    // before the pause.
    endless.piece_size = 1000;
    endless.piece_pause = fixtures::kStallForever;
    server.route("/endless.zip", endless);
    // No length, and the body ends early.
    Reply short_body = Reply::text(200, pattern(100));
    short_body.send_length = false;
    server.route("/short.zip", short_body);

    auto progress = std::make_shared<DownloadProgress>();
    EXPECT_FALSE(download_verified(client(), server.url("/exact.zip"), "C:\\dl\\e.zip", sha256_hex(body),
                                   progress, 128));
    EXPECT_EQ(content_of("C:\\dl\\e.zip"), body);

    const struct {
        std::string path;
        std::string shown;  // after "size mismatch for C:\dl\s.zip: expected 128 bytes, "
        DownloadError::SizeMismatch::Seen seen;
    } cases[] = {
        {"/huge.zip", "the server announced 10737418240", DownloadError::SizeMismatch::Seen::Announced},
        {"/small.zip", "the server announced 64", DownloadError::SizeMismatch::Seen::Announced},
        {"/endless.zip", "got at least ", DownloadError::SizeMismatch::Seen::AtLeast},
        {"/short.zip", "got 100", DownloadError::SizeMismatch::Seen::Received},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        put_existing("C:\\dl\\s.zip", "left by an earlier attempt");
        // A new record for each case, so that counts from the one before cannot satisfy or spoil
        // the check at the end.
        progress = std::make_shared<DownloadProgress>();
        const auto error =
            download_verified(client(), server.url(c.path), "C:\\dl\\s.zip", std::nullopt, progress, 128);
        ASSERT_TRUE(error.has_value());
        const auto* mismatch = error->as<DownloadError::SizeMismatch>();
        ASSERT_NE(mismatch, nullptr) << error->message();
        EXPECT_EQ(mismatch->seen, c.seen);
        EXPECT_EQ(mismatch->expected, 128u);
        EXPECT_THAT(error->message(),
                    ::testing::StartsWith("size mismatch for C:\\dl\\s.zip: expected 128 bytes, " + c.shown));
        // How many bytes come in one read depends on the transport, so the count is a range: more
        // than the 128 allowed, at most the 1000 sent before the stall.
        if (c.seen == DownloadError::SizeMismatch::Seen::AtLeast) {
            EXPECT_GT(mismatch->actual, 128u);
            EXPECT_LE(mismatch->actual, 1000u);
        }
        EXPECT_FALSE(exists("C:\\dl\\s.zip"));
        // The progress record does not count the surplus piece, even though the error reports it,
        // so a display does not go past the signed size. A record that cannot be read counts as
        // zero here.
        EXPECT_LE(progress->read().value_or(DownloadProgress::Counts{}).received, 128u);
    }
}

// Without a signed size the limit bounds the body instead: an answer that
// never ends, at line speed, stops at the first chunk beyond it and leaves
// no file, and one announced above it is refused before anything is written.
TEST_F(DownloadTest, WithoutASignedSizeTheLimitEndsTheDownload) {
    constexpr std::uint64_t kLimit = 1 << 20;
    // Exactly 1048576 bytes, the largest body the limit lets through; the route over.zip adds one
    // byte to test the other side of the edge.
    const std::string at_limit = pattern(kLimit);
    server.route("/at-limit.zip", Reply::text(200, at_limit));
    Reply endless = Reply::text(200, pattern(64 * 1024));
    endless.chunked = true;
    endless.endless = true;
    server.route("/endless.zip", endless);
    Reply announced = Reply::text(200, "");
    // The announced length, one above the limit, is the only thing this reply sends before it
    // stalls, so the refusal has to come from the head.
    announced.send_length = false;
    announced.headers = {{"Content-Length", std::to_string(kLimit + 1)}};
    announced.stall_after_head = fixtures::kStallForever;
    server.route("/announced.zip", announced);
    Reply over = Reply::text(200, at_limit + "x");
    over.send_length = false;
    server.route("/over.zip", over);

    EXPECT_FALSE(download_verified(client(), server.url("/at-limit.zip"), "C:\\dl\\l.zip",
                                   sha256_hex(at_limit), nullptr, std::nullopt, kLimit));
    // Compares with == inside EXPECT_TRUE so that a failure does not print two bodies of a
    // mebibyte each.
    EXPECT_TRUE(content_of("C:\\dl\\l.zip") == at_limit);
    // A signed size is held exactly, whatever the limit.
    const std::string signed_body = at_limit + "x";
    server.route("/signed.zip", Reply::text(200, signed_body));
    EXPECT_FALSE(download_verified(client(), server.url("/signed.zip"), "C:\\dl\\l.zip",
                                   sha256_hex(signed_body), nullptr, signed_body.size(), kLimit));

    const struct {
        std::string path;
        DownloadError::SizeMismatch::Seen seen;
        std::string shown;  // after "size limit exceeded for C:\dl\s.zip: at most 1048576 bytes ..."
    } cases[] = {
        {"/endless.zip", DownloadError::SizeMismatch::Seen::AtLeast, "got at least "},
        {"/over.zip", DownloadError::SizeMismatch::Seen::AtLeast, "got at least "},
        {"/announced.zip", DownloadError::SizeMismatch::Seen::Announced, "the server announced 1048577"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        put_existing("C:\\dl\\s.zip", "left by an earlier attempt");
        auto progress = std::make_shared<DownloadProgress>();
        const auto error = download_verified(client(), server.url(c.path), "C:\\dl\\s.zip", std::nullopt,
                                             progress, std::nullopt, kLimit);
        ASSERT_TRUE(error.has_value());
        // The limit has an error type of its own, apart from SizeMismatch, because no size was
        // promised; the message says so too.
        const auto* limit = error->as<DownloadError::SizeLimit>();
        ASSERT_NE(limit, nullptr) << error->message();
        EXPECT_EQ(limit->seen, c.seen);
        EXPECT_EQ(limit->limit, kLimit);
        EXPECT_GT(limit->actual, kLimit);
        EXPECT_THAT(
            error->message(),
            ::testing::StartsWith("size limit exceeded for C:\\dl\\s.zip: at most 1048576 bytes without a "
                                  "signed size, " +
                                  c.shown));
        EXPECT_FALSE(exists("C:\\dl\\s.zip"));
        EXPECT_LE(progress->read().value_or(DownloadProgress::Counts{}).received, kLimit);
    }
}

TEST_F(DownloadTest, FileSystemFailuresAreIoErrors) {
    server.route("/f.zip", Reply::text(200, "data"));
    // The destination's parent is a regular file, so the folder cannot be created and the file
    // cannot be opened below it.
    put_existing("C:\\dl\\blocker", "a file where a folder should be");
    const auto error =
        download_verified(client(), server.url("/f.zip"), "C:\\dl\\blocker\\f.zip", std::nullopt, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->as<DownloadError::Io>(), nullptr);
    EXPECT_THAT(error->message(), ::testing::MatchesRegex("I/O error: .* \\(os error [0-9]+\\)"));
}

// The file is written while the body still arrives: a write that fails part
// way (here the file size limit, as a full disk would) ends the download with
// the system's text, stops receiving instead of draining the body, and leaves
// no file behind.
TEST_F(DownloadTest, AWriteFailingPartWayEndsTheDownload) {
    const std::string body = pattern(32 * 1024 * 1024);
    server.route("/w.zip", Reply::text(200, body));
    // Builds the client before the limit goes down, so that only the download runs under it.
    const auto& c = client();
    auto progress = std::make_shared<DownloadProgress>();
    std::optional<DownloadError> error;
    {
        rlimit saved{};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, the
        // write fails with EFBIG instead, the error 27 expected below.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Lowers only the soft limit. The hard one stays, so an unprivileged process may raise the
        // soft limit back to the saved value.
        limit.rlim_cur = 1024 * 1024;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // The limit holds for the whole process, so the result is only stored here and checked
        // after the restore; a failing ASSERT inside the block would return with the limit still
        // in force.
        error = download_verified(c, server.url("/w.zip"), "C:\\dl\\w.zip", sha256_hex(body), progress);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
    }
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message(), "I/O error: File too large (os error 27)");
    EXPECT_FALSE(exists("C:\\dl\\w.zip"));
    // The body is 32 MiB and the file may hold 1 MiB, so a count below the full size shows that
    // receiving stopped early.
    EXPECT_LT(progress->read().value_or(DownloadProgress::Counts{}).received, body.size());
}

// A link planted where the archive goes is refused, never written through
// into the file it points to.
TEST_F(DownloadTest, ADestinationThatIsALinkIsNotWrittenThrough) {
    server.route("/l.zip", Reply::text(200, "archive"));
    fixtures::TempDir outside;
    std::ofstream(outside.path() / "victim") << "keep";
    // The download would create this folder itself, but the link has to be in place before it
    // starts.
    std::filesystem::create_directories(native("C:\\dl"));
    std::filesystem::create_symlink(outside.path() / "victim", native("C:\\dl\\l.zip"));
    const auto error =
        download_verified(client(), server.url("/l.zip"), "C:\\dl\\l.zip", std::nullopt, nullptr);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->as<DownloadError::Io>(), nullptr);
    // This is Linux's ELOOP, the error an open that refuses to follow links gives when the last
    // part of the path is one.
    EXPECT_EQ(error->message(), "I/O error: Too many levels of symbolic links (os error 40)");
    // Reads the target by its own path, not through the link, to show that its content was neither
    // replaced nor truncated.
    std::ifstream in(outside.path() / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST_F(DownloadTest, StreamsLargeBodiesAndFillsTheProgressRecord) {
    const std::string body = pattern(3 * 1024 * 1024 + 11);
    server.route("/big.zip", Reply::text(200, body));
    Reply unsized = Reply::text(200, body);
    unsized.send_length = false;
    server.route("/unsized.zip", unsized);

    auto progress = std::make_shared<DownloadProgress>();
    EXPECT_FALSE(download_verified(client(), server.url("/big.zip"), "C:\\a\\b\\c\\big.zip", sha256_hex(body),
                                   progress));
    EXPECT_EQ(content_of("C:\\a\\b\\c\\big.zip"), body);
    auto counts = progress->read();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->total, body.size());
    EXPECT_EQ(counts->received, body.size());

    // Without a length the total stays 0 while received still grows.
    progress = std::make_shared<DownloadProgress>();
    // Starts from false counts so the check means something: a download that did not reset the
    // record would leave 99 as the total and could end 99 bytes too high.
    progress->write([](DownloadProgress::Counts& c) {
        c.total = 99;
        c.received = 99;
    });
    EXPECT_FALSE(
        download_verified(client(), server.url("/unsized.zip"), "C:\\dl\\u.zip", sha256_hex(body), progress));
    counts = progress->read();
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->total, 0u);
    EXPECT_EQ(counts->received, body.size());
}

TEST_F(DownloadTest, ProgressIsReadableWhileTheBodyStreams) {
    const std::string body = pattern(40 * 16384);
    Reply paced = Reply::text(200, body);
    // 40 pieces with 5 ms between them stretch the body over roughly 200 ms, while the poller
    // looks about every millisecond.
    paced.piece_size = 16384;
    paced.piece_pause = 5ms;
    server.route("/paced.zip", paced);

    auto progress = std::make_shared<DownloadProgress>();
    std::atomic<bool> finished{false};
    // Filled by the poller alone and read by the test after join, so it needs no lock; the flag is
    // atomic because both threads use it at once.
    std::vector<DownloadProgress::Counts> seen;
    std::thread poller([&] {
        while (!finished) {
            if (auto c = progress->read())
                seen.push_back(*c);
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto error =
        download_verified(client(), server.url("/paced.zip"), "C:\\dl\\p.zip", sha256_hex(body), progress);
    finished = true;
    poller.join();
    EXPECT_FALSE(error.has_value());

    std::size_t in_between = 0;
    std::uint64_t last = 0;
    for (const auto& c : seen) {
        EXPECT_GE(c.received, last);  // never goes back
        last = c.received;
        // Once bytes are counted the total must already be there, or a reader could divide by zero
        // or show a wrong share. Before that, a total of 0 is accepted.
        if (c.received > 0) {
            EXPECT_EQ(c.total, body.size());
        }
        if (c.received > 0 && c.received < body.size())
            ++in_between;
    }
    // Far below the 40 pieces sent, so a loaded machine that delays the poller does not fail the
    // test.
    EXPECT_GT(in_between, 3u);
}

// The install calls off an archive it fetched ahead when it ends before that
// archive's turn: before the request nothing is asked of the server, part way
// through the body the transfer stops; either way no file is left.
TEST_F(DownloadTest, ACancelledDownloadStopsAndLeavesNoFile) {
    // 200 pieces at 5 ms make about a second of transfer, which leaves room to cancel after the
    // first bytes and well before the last.
    const std::string body = pattern(200 * 16384);
    Reply paced = Reply::text(200, body);
    paced.piece_size = 16384;
    paced.piece_pause = 5ms;
    server.route("/slow.zip", paced);

    auto before = std::make_shared<DownloadProgress>();
    // Cancelling is remembered in the record, so it takes effect on a download that starts
    // afterwards.
    before->cancel();
    put_existing("C:\\dl\\early.zip", "left from before");
    const auto early =
        download_verified(client(), server.url("/slow.zip"), "C:\\dl\\early.zip", sha256_hex(body), before);
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->message(), "download failed: cancelled");
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_FALSE(exists("C:\\dl\\early.zip"));

    auto during = std::make_shared<DownloadProgress>();
    std::thread canceller([&] {
        // Waits until bytes have been counted, so the cancel falls inside the body and not before
        // the request, which the first half covers.
        while (during->read().value_or(DownloadProgress::Counts{}).received == 0)
            std::this_thread::sleep_for(1ms);
        during->cancel();
    });
    const auto late =
        download_verified(client(), server.url("/slow.zip"), "C:\\dl\\late.zip", sha256_hex(body), during);
    canceller.join();
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->message(), "download failed: cancelled");
    // Reads the record after the join; a count below the full size tells a stopped transfer from
    // one that finished and was then discarded.
    EXPECT_LT(during->read()->received, body.size());
    EXPECT_FALSE(exists("C:\\dl\\late.zip"));
}

TEST_F(DownloadTest, ABrokenProgressLockIsLeftAlone) {
    server.route("/b.zip", Reply::text(200, "content"));
    auto progress = std::make_shared<DownloadProgress>();
    // An exception inside write passes to the caller and marks the record as broken. From then on
    // read gives nothing, yet the download must still succeed, since progress is only a report.
    EXPECT_THROW(
        progress->write([](DownloadProgress::Counts&) { throw std::runtime_error("reporter failed"); }),
        std::runtime_error);
    EXPECT_TRUE(progress->is_broken());
    EXPECT_FALSE(
        download_verified(client(), server.url("/b.zip"), "C:\\dl\\b.zip", sha256_hex("content"), progress));
    EXPECT_EQ(content_of("C:\\dl\\b.zip"), "content");
    EXPECT_FALSE(progress->read().has_value());
}

TEST_F(DownloadTest, WithoutDigestAnyContentPassesWithOneWarningAfterTheLastByte) {
    server.route("/any.zip", Reply::text(200, "whatever"));
    server.route("/missing.zip", Reply::text(404, ""));
    // Must exist before the downloads, so that it sees their events.
    host::log::Capture capture;
    const auto url = server.url("/any.zip");
    EXPECT_FALSE(download_verified(client(), url, "C:\\dl\\any.zip", std::nullopt, nullptr));
    EXPECT_EQ(content_of("C:\\dl\\any.zip"), "whatever");
    // The 404 fails before there is any content to accept unverified, so it must not add a second
    // warning to the single one expected below.
    EXPECT_TRUE(
        download_verified(client(), server.url("/missing.zip"), "C:\\dl\\m.zip", std::nullopt, nullptr));

    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, host::log::Level::Warn);
    // The three escaped bytes are an em dash in UTF-8. The blank after them matters, as a
    // hexadecimal digit there would be read as part of the last escape.
    EXPECT_EQ(events[0].message, "[Download] No SHA-256 for " + url + " \xE2\x80\x94 skipping verification");

    const auto reqs = server.requests();
    ASSERT_FALSE(reqs.empty());
    // The value set in client(), which shows that the download sends its request through the
    // client it was given.
    EXPECT_EQ(reqs[0].header("user-agent"), "tovrane-installer/0.1.4");
}

}  // namespace
}  // namespace updater
