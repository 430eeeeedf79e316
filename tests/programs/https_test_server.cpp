// https-test-server: the HTTPS server of the Windows client tests, run on the
// Linux side (a Windows program under Wine cannot start a Linux one) and
// reached from Wine as https://localhost:<port>.
//
//   https-test-server
//
// Once serving, it prints these lines on standard output and serves until it
// is stopped (SIGINT or SIGTERM):
//   ORIGIN=https://localhost:<port>            the routes below
//   UNTRUSTED_ORIGIN=https://localhost:<port>  a certificate from a CA nobody trusts
//   WRONG_NAME_ORIGIN=https://localhost:<port> a trusted CA's certificate for another name
//   CA_FILE=<PEM file>                         the CAs the tests trust (of the first and the third)
//   LARGE_SHA256=<SHA-256 of /large>
//   LARGE_SIZE=<its size>
//   ARCHIVE_SHA256=<SHA-256 of /archive.zip>
//   PUBLIC_KEY=<base64 Ed25519 key of the published release>
//   RELEASE_VERSION=<its version>
//   READY
//
// Routes of ORIGIN:
//   /body              "hello from linux", with Content-Length; X-Twice twice ("one", then "two")
//   /no-length         the same body without Content-Length (ends at the close)
//   /large             LARGE_SIZE bytes from disk
//   /archive.zip       a zip holding payload.txt (ARCHIVE_SHA256)
//   /archive-altered.zip the same size and entry CRC-32, another payload
//   /missing           404 (anything not routed)
//   /status/503        503 with a short text
//   /redirect/relative 302 to "../body" seen from /redirect/relative
//   /redirect/absolute 301 to ORIGIN/body
//   /redirect/post     303 to /headers (a POST becomes a GET)
//   /redirect/keep     307 to /echo (a POST stays a POST)
//   /redirect/ftp      302 to ftp://localhost/file
//   /redirect/http     302 to http://localhost:<port>/body (leaves https)
//   /redirect/loop     302 to itself
//   /headers           the request's method and headers as JSON {"method", "headers": {lower-case name:
//   value}} /echo              POST: the body back, with X-Content-Type: the request's Content-Type /trickle
//   "0123456789" one byte every 200 ms /stall-body        the head, then nothing /stall-head        nothing
//   at all /cut               announces 1000 bytes, sends 10, closes /short-length      announces 5 bytes,
//   sends "12345 and more" /big-head          a 70 000-byte header /v1/updates/check and the release
//   manifest: a published release with one component
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/release_builder.hpp"
#include "fixtures/release_key.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/zip_writer.hpp"
#include "stop_signal.hpp"

namespace {

using fixtures::Reply;

void print(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}

// Bytes that differ along the body, so a misplaced chunk shows.
std::string large_body() {
    std::string body(3 * 1024 * 1024 + 17, '\0');
    std::uint32_t x = 0x12345678;
    for (char& c : body) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return body;
}

void add_routes(fixtures::ReleaseServer& server) {
    const std::string origin = server.origin();
    auto body = Reply::text(200, "hello from linux");
    body.headers.emplace_back("X-Twice", "one");
    body.headers.emplace_back("X-Twice", "  two ");
    server.route("/body", body);
    auto no_length = Reply::text(200, "hello from linux");
    no_length.send_length = false;
    server.route("/no-length", no_length);
    server.route("/status/503", Reply::text(503, "try later"));
    server.route("/redirect/relative", Reply::redirect(302, "../body"));
    server.route("/redirect/absolute", Reply::redirect(301, origin + "/body"));
    server.route("/redirect/post", Reply::redirect(303, "/headers"));
    server.route("/redirect/keep", Reply::redirect(307, "/echo"));
    server.route("/redirect/ftp", Reply::redirect(302, "ftp://localhost/file"));
    server.route("/redirect/http",
                 Reply::redirect(302, "http://localhost:" + std::to_string(server.port()) + "/body"));
    server.route("/redirect/loop", Reply::redirect(302, "/redirect/loop"));
    server.route("/headers", [](const fixtures::RecordedRequest& request) {
        nlohmann::json headers = nlohmann::json::object();
        for (const auto& [name, value] : request.headers) {
            std::string lower = name;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            headers[lower] = value;
        }
        return Reply::json(200, nlohmann::json{{"method", request.method}, {"headers", headers}}.dump());
    });
    server.route("POST", "/echo", [](const fixtures::RecordedRequest& request) {
        auto reply = Reply::text(200, request.body);
        reply.headers.emplace_back("X-Content-Type", request.header("content-type").value_or(""));
        return reply;
    });
    auto trickle = Reply::text(200, "0123456789");
    trickle.piece_size = 1;
    trickle.piece_pause = std::chrono::milliseconds(200);
    server.route("/trickle", trickle);
    auto stall_body = Reply::text(200, "never");
    stall_body.stall_after_head = fixtures::kStallForever;
    server.route("/stall-body", stall_body);
    auto stall_head = Reply::text(200, "never");
    stall_head.stall_before_head = fixtures::kStallForever;
    server.route("/stall-head", stall_head);
    auto cut = Reply::text(200, std::string(1000, 'x'));
    cut.cut_after = 10;
    server.route("/cut", cut);
    auto short_length = Reply::text(200, "12345 and more");
    short_length.send_length = false;
    short_length.headers.emplace_back("Content-Length", "5");
    server.route("/short-length", short_length);
    auto big_head = Reply::text(200, "head too big");
    for (int i = 0; i < 60; ++i)
        big_head.headers.emplace_back("X-Big-" + std::to_string(i), std::string(1200, 'h'));
    server.route("/big-head", big_head);
}

}  // namespace

int main(int argc, char**) {
    if (argc != 1) {
        std::fputs("usage: https-test-server\n", stderr);
        return 2;
    }
    test_programs::block_stop_signals();
    try {
        fixtures::ReleaseServer server({.tls = true, .host = "localhost", .report_failures = true});
        fixtures::ReleaseServer untrusted({.tls = true, .host = "localhost"});
        fixtures::ReleaseServer wrong_name(
            {.tls = true, .host = "localhost", .certificate_names = "DNS:wrong-name.invalid"});
        add_routes(server);
        untrusted.route("/body", Reply::text(200, "untrusted"));
        wrong_name.route("/body", Reply::text(200, "wrong name"));

        const std::string large = large_body();
        server.put_file("/large", large);
        // One archive, and other bytes of the same size under the same
        // entry CRC-32: only its digest tells them apart.
        std::string honest_payload = "honest payload\n";
        while (honest_payload.size() < 256 * 1024) honest_payload += honest_payload;
        std::string altered_payload = "ALTERED payload\n" + honest_payload.substr(16);
        altered_payload = fixtures::with_crc32(altered_payload, fixtures::crc32_of(honest_payload));
        const std::string archive = fixtures::make_zip({{.name = "payload.txt", .data = honest_payload}});
        server.put_file("/archive.zip", archive);
        server.put_file("/archive-altered.zip",
                        fixtures::make_zip({{.name = "payload.txt", .data = altered_payload}}));

        fixtures::ReleaseKey key;
        fixtures::ReleaseBuilder release(server, key, "2.3.4");
        release.add("cli", {{"tovrane-cli.exe", "cli program"}});
        release.publish();

        const auto ca_file = server.root().parent_path() / "trusted-cas.pem";
        std::ofstream(ca_file, std::ios::binary) << server.ca_pem() << wrong_name.ca_pem();

        print("ORIGIN=" + server.origin());
        print("UNTRUSTED_ORIGIN=" + untrusted.origin());
        print("WRONG_NAME_ORIGIN=" + wrong_name.origin());
        print("CA_FILE=" + ca_file.string());
        print("LARGE_SHA256=" + fixtures::sha256_hex(large));
        print("LARGE_SIZE=" + std::to_string(large.size()));
        print("ARCHIVE_SHA256=" + fixtures::sha256_hex(archive));
        print("PUBLIC_KEY=" + key.public_key_base64());
        print("RELEASE_VERSION=2.3.4");
        print("READY");
        std::fflush(stdout);
        test_programs::wait_for_stop_signal("https-test-server");
        server.stop();
        untrusted.stop();
        wrong_name.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "https-test-server: %s\n", e.what());
        return 1;
    }
    return 0;
}
