/*
 * Exercises the step that ends a running daemon, GUI and CLI of one install folder before an
 * installation goes on. The text helpers (port, real path, process listing, token) are called
 * directly; the whole stop sequence then runs against fake daemons and programs started under
 * chosen folders. A DaemonStop case starts its fake first, because configure() needs that fake's
 * port for config.json, then runs the stop and judges it by the requests received, the captured
 * log and which processes still run. The scripted case swaps real process listings for fixed text,
 * so that the running test itself can appear in them. Pass count and pause are passed in as
 * options, which keeps each wait short.
 */
#include "installer/suite/daemon_stop.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/fake_daemon.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "host/scoped_var.hpp"
#include "host/winpath.hpp"
#include "process_doubles.hpp"
#include "updater/data_dir.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// A port is taken only when it is an integer that fits 16 bits: 0 and 65535 are the accepted ends,
// while 65536, -1, 4.5, the string "443" and null all fall back to 57474. A section without the
// key, or one that is no object at all, gives the same fallback, so callers need not check its
// shape first.
TEST(DaemonPort, FromTheGuiSection) {
    // nlohmann turns a braced list of string and value pairs into an object, so the array row has
    // to be spelled Json::array.
    const std::pair<Json, std::uint16_t> cases[] = {
        {Json{{"ipcPort", 443}}, 443},     {Json{{"ipcPort", 0}}, 0},
        {Json{{"ipcPort", 65535}}, 65535}, {Json{{"ipcPort", 65536}}, 57474},
        {Json{{"ipcPort", -1}}, 57474},    {Json{{"ipcPort", 4.5}}, 57474},
        {Json{{"ipcPort", "443"}}, 57474}, {Json{{"ipcPort", nullptr}}, 57474},
        {Json::object(), 57474},           {Json(nullptr), 57474},
        {Json::array({443}), 57474},
    };
    for (const auto& [gui, port] : cases) EXPECT_EQ(installer::daemon_port(gui), port) << gui.dump();
}

// The verbatim prefix is cut off, and its UNC form becomes a plain share path. UNC is matched in
// upper case only, so the last row loses just the four characters of the prefix and keeps its
// lower-case unc as an ordinary name.
TEST(DaemonStopText, RealPathText) {
    EXPECT_EQ(installer::real_path_text(R"(\\?\C:\Apps\Tovrane)"), R"(C:\Apps\Tovrane)");
    EXPECT_EQ(installer::real_path_text(R"(\\?\UNC\server\share\x)"), R"(\\server\share\x)");
    EXPECT_EQ(installer::real_path_text(R"(C:\Apps)"), R"(C:\Apps)");
    EXPECT_EQ(installer::real_path_text(R"(\\?\unc\server\share)"), R"(unc\server\share)");
}

// The pid is the text before the first bar, trimmed and read as a whole number: " +0812 " gives
// 812, and 916 counts although its line has no bar. 12a is not cut down to 12, and an empty
// listing holds no pid, not even 0.
TEST(DaemonStopText, ListingHasPid) {
    const std::string listing = " +0812 | whatever\r\n12a|x|y\n916\n";
    EXPECT_TRUE(installer::listing_has_pid(listing, 812));
    EXPECT_TRUE(installer::listing_has_pid(listing, 916));
    EXPECT_FALSE(installer::listing_has_pid(listing, 12));
    EXPECT_FALSE(installer::listing_has_pid("", 0));
}

// The result follows the order of the folders, then that of the listing. C:\Link comes first and
// matches only pid 2; the real path then adds 1 and 3, and the second line of pid 2 is dropped
// because that pid is already held. The entries carry the program name without its .exe ending.
TEST(DaemonStopText, FindInstallProcessesKeepsEachPidOnce) {
    const std::string listing =
        "1|tovrane-core.exe|C:\\Real\\Tovrane\\a.exe\n"
        "2|tovrane-core.exe|C:\\Link\\b.exe\n"
        "3|tovrane-core.exe|C:\\Real\\Tovrane\\c.exe\n"
        "2|tovrane-core.exe|C:\\Real\\Tovrane\\b.exe\n";
    const std::string_view core[] = {"tovrane-core"};
    EXPECT_EQ(installer::find_install_processes(listing, {R"(C:\Link)", R"(C:\Real\Tovrane)"}, core),
              (std::vector<installer::ProcessEntry>{
                  {2, "tovrane-core"}, {1, "tovrane-core"}, {3, "tovrane-core"}}));
}

// The file is read again on each call, so the rewrites between the expectations take effect at
// once. A path in TOVRANE_TOKEN_PATH goes before the data folder's .ipc_token, and a file that is
// absent gives an empty token instead of an error.
TEST(DaemonToken, WhereItIsRead) {
    fixtures::TempHost host;
    const std::string data = updater::resolve_data_dir();
    host::fs::create_dirs(data);
    EXPECT_EQ(installer::read_daemon_token(), "");  // no file
    host::fs::write_file(host::winpath::join(data, ".ipc_token"), " abc\n");
    EXPECT_EQ(installer::read_daemon_token(), " abc\n");  // trimmed when sent
    host::fs::write_file(R"(C:\token.txt)", "from-env");
    {
        host::env::ScopedVar var("TOVRANE_TOKEN_PATH", R"(C:\token.txt)");
        EXPECT_EQ(installer::read_daemon_token(), "from-env");
    }
    {
        // Set but empty counts as not set, so the token comes from the data folder again.
        host::env::ScopedVar var("TOVRANE_TOKEN_PATH", "");
        EXPECT_EQ(installer::read_daemon_token(), " abc\n");
    }
    // The byte 0xff occurs nowhere in UTF-8. The whole token is given up then, not just the bad
    // byte: the result is empty and not "a".
    host::fs::write_file(host::winpath::join(data, ".ipc_token"), "a\xff");
    EXPECT_EQ(installer::read_daemon_token(), "");
}

// A port on which nothing listens (bound once, then released).
std::uint16_t closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed sin_port asks the kernel to pick a free port, so no fixed number can collide with
    // another program.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Passed in as the buffer size and written back by getsockname as the length of the address.
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    // getsockname has filled in the chosen port in network byte order, which must be turned round
    // before it goes into config.json as a number.
    return ntohs(address.sin_port);
}

// A fresh host with a data folder whose settings name the daemon's port and
// whose token file holds the token.
class DaemonStop : public ::testing::Test {
  protected:
    static constexpr const char* kHere = R"(C:\Apps\Tovrane)";
    static constexpr const char* kOther = R"(C:\Apps\Other)";

    // Must run before the stop, which finds the port and the token through these two files. The
    // default token has a blank in front and a line break behind, so a request that carries plain
    // "secret" shows that the text was trimmed on its way into the header.
    void configure(std::uint16_t port, const std::string& token = " secret\r\n") {
        const std::string data = updater::resolve_data_dir();
        host::fs::create_dirs(data);
        host::fs::write_file(host::winpath::join(data, "config.json"),
                             Json{{"gui", {{"ipcPort", port}}}, {"schemaVersion", 1}}.dump());
        host::fs::write_file(host::winpath::join(data, ".ipc_token"), token);
    }

    // The wait loop shortened to about a second.
    static installer::DaemonStopOptions fast() {
        // 40 pauses of 25 ms make 1 s at most; the wait ends earlier once the daemon is gone.
        return {.max_passes = 40, .pause = std::chrono::milliseconds(25)};
    }
    // For a daemon that never stops: a few passes, as each listing starts a process.
    static installer::DaemonStopOptions short_wait() {
        return {.max_passes = 4, .pause = std::chrono::milliseconds(25)};
    }

    // The level is part of the match, so a warning has to be asked for with Level::Warn; the
    // default looks among the Info lines.
    bool logged(const std::string& message, host::log::Level level = host::log::Level::Info) const {
        return log_.contains(level, message);
    }
    // The log lines, without those about other tests' daemons (running in
    // other prefixes, so listed with a Z: path).
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const auto& e : log_.events()) {
            // Both conditions must hold before a line is dropped. A process line with a C: path
            // stays, so a case that compares the full log still sees its own daemon.
            if (!(e.message.starts_with("[Install] tovrane-core process: ") &&
                  e.message.find("|Z:\\") != std::string::npos))
                out.push_back(e.message);
        }
        return out;
    }
    // Compares whole lines. The capture lasts for the whole case, so the result is a running total
    // over all stops made so far.
    int count(std::string_view message) const {
        const auto all = lines();
        return static_cast<int>(std::count(all.begin(), all.end(), message));
    }

    fixtures::TempHost host_;
    host::log::Capture log_;
};

// A pid found in the listing under the install folder settles the question, so /health is not
// asked and the shutdown POST is the only request.
TEST_F(DaemonStop, FoundByPathIsAskedToShutDownWithoutHealth) {
    fixtures::FakeDaemon daemon(kHere, {.token = "secret"});
    configure(daemon.port());

    installer::stop_running_daemon(kHere, fast());

    const auto requests = daemon.requests();
    // ASSERT ends the case here when the number is wrong; requests[0] below would otherwise read
    // past an empty vector.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/api/daemon/shutdown");
    EXPECT_EQ(requests[0].token, "secret");
    EXPECT_EQ(requests[0].content_type, "application/json");
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_TRUE(fixtures::wait_until_ended(daemon.pid()));
    const auto pid = daemon.pid();
    // ElementsAre pins number and order, so one more log line in the stop sequence breaks this
    // case. The first message uses {0} twice because a folder that is no link is its own real
    // path.
    EXPECT_THAT(
        lines(),
        ElementsAre(
            fmt::format("[Install] Checking for running Tovrane processes in {0} (real path {0})", kHere),
            fmt::format("[Install] tovrane-core process: {}|tovrane-core.exe|{}\\tovrane-core.exe", pid,
                        kHere),
            fmt::format("[Install] A daemon from this install is running (PID [{}]); asking it to shut down",
                        pid),
            "[Install] Shutdown request answered 200 OK", "[Install] Daemon stopped"));
}

// The process runs from C:\Apps\Tovrane while the stop is asked for C:\Link. No listed path begins
// with C:\Link, so the match can come only from the resolved folder.
TEST_F(DaemonStop, FoundThroughTheRealPathOfALinkedFolder) {
    fixtures::FakeDaemon daemon(kHere);
    configure(daemon.port());
    std::filesystem::create_directory_symlink(host::to_native(kHere), host::to_native(R"(C:\Link)"));

    installer::stop_running_daemon(R"(C:\Link)", fast());

    EXPECT_TRUE(logged(
        fmt::format("[Install] Checking for running Tovrane processes in C:\\Link (real path {})", kHere)));
    EXPECT_TRUE(logged("[Install] Daemon stopped"));
    EXPECT_EQ(daemon.requests().size(), 1u);
    EXPECT_TRUE(fixtures::wait_until_ended(daemon.pid()));
}

// The listing asks for tovrane-core.exe and so lacks this program; its pid comes from the /health
// answer instead. A pid without a listed path is asked to shut down as well, hence a GET followed
// by the POST. The 200 ms delay has to fit into the default request timeout.
TEST_F(DaemonStop, FoundByHealthOnlyWhenItsPathIsNotListed) {
    // Not listed as tovrane-core (as a daemon whose path cannot be read).
    fixtures::FakeDaemon daemon(kOther, {.token = "secret", .answer_delay = std::chrono::milliseconds(200)},
                                "core-service.exe");
    configure(daemon.port());

    installer::stop_running_daemon(R"(C:\Apps\Missing)", fast());

    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/health");
    EXPECT_EQ(requests[0].token, "secret");
    EXPECT_EQ(requests[1].path, "/api/daemon/shutdown");
    EXPECT_TRUE(
        logged(fmt::format("[Install] Daemon PID {} on port {} has no readable path; stopping it to be safe",
                           daemon.pid(), daemon.port())));
    EXPECT_TRUE(logged(
        R"([Install] Checking for running Tovrane processes in C:\Apps\Missing (real path C:\Apps\Missing))"));
    EXPECT_TRUE(fixtures::wait_until_ended(daemon.pid()));
    EXPECT_TRUE(logged("[Install] Daemon stopped"));
}

// Nothing is listed under kHere, so /health is asked for a pid. That pid is listed with a path
// under kOther, and the known path decides: no shutdown request follows.
TEST_F(DaemonStop, AnotherInstallsDaemonIsLeftAlone) {
    fixtures::FakeDaemon daemon(kOther);
    configure(daemon.port());

    installer::stop_running_daemon(kHere, fast());

    const auto requests = daemon.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/health");
    EXPECT_TRUE(daemon.running());
    EXPECT_TRUE(logged(fmt::format(
        "[Install] Daemon PID {} on port {} belongs to another install ({}\\tovrane-core.exe); leaving it",
        daemon.pid(), daemon.port(), kOther)));
    EXPECT_TRUE(logged("[Install] No daemon from this install is running"));
}

TEST_F(DaemonStop, ADaemonThatIgnoresTheRequestIsKilledAfterTheWait) {
    fixtures::FakeDaemon daemon(kHere, {.ignore_shutdown = true});
    configure(daemon.port());

    installer::stop_running_daemon(kHere, short_wait());

    EXPECT_TRUE(logged(fmt::format("[Install] tovrane-core (PID {}) did not stop; killing it", daemon.pid()),
                       host::log::Level::Warn))
        << ::testing::PrintToString(lines());
    EXPECT_TRUE(fixtures::wait_until_ended(daemon.pid()));
    // This line is logged only when the daemon went by itself within the wait; after a kill the
    // warning stands in its place.
    EXPECT_FALSE(logged("[Install] Daemon stopped"));
}

// A refused connection yields no pid but does not end the sequence: the GUI under both of its
// names and the CLI are closed all the same. Programs of the same names under kOther survive,
// since the path decides and not the name.
TEST_F(DaemonStop, NothingAnswersOnThePortGuiAndCliOfThisInstallAreClosed) {
    const auto port = closed_port();
    configure(port);
    fixtures::FakeProgram gui(fixtures::install_fake_program(kHere, "tovrane-gui.exe"));
    fixtures::FakeProgram gui2(fixtures::install_fake_program(kHere, "Tovrane.exe"));
    fixtures::FakeProgram cli(fixtures::install_fake_program(kHere, "tovrane-cli.exe"));
    fixtures::FakeProgram other_gui(fixtures::install_fake_program(kOther, "tovrane-gui.exe"));
    fixtures::FakeProgram other_cli(fixtures::install_fake_program(kOther, "tovrane-cli.exe"));

    installer::stop_running_daemon(kHere, fast());

    const auto all = lines();
    // all[0] is the line about checking the folder, so the connection error stands at 1 and the
    // verdict at 2.
    ASSERT_GE(all.size(), 3u);
    EXPECT_THAT(all[1], ::testing::StartsWith(fmt::format("[Install] No daemon answers on port {} (", port)));
    EXPECT_EQ(all[2], "[Install] No daemon from this install is running");
    EXPECT_TRUE(logged(fmt::format("[Install] Closing tovrane-gui (PID {})", gui.pid())));
    EXPECT_TRUE(logged(fmt::format("[Install] Closing Tovrane (PID {})", gui2.pid())));
    EXPECT_TRUE(logged(fmt::format("[Install] Closing tovrane-cli (PID {})", cli.pid())));
    for (pid_t pid : {gui.pid(), gui2.pid(), cli.pid()}) EXPECT_TRUE(fixtures::wait_until_ended(pid));
    EXPECT_TRUE(other_gui.running());
    EXPECT_TRUE(other_cli.running());
}

// No body here yields a pid: a string, a negative number, 4294967296 (2^32, one more than 32 bits
// hold), no key, no JSON, and an array. Each run must end after the one /health request, without a
// shutdown.
TEST_F(DaemonStop, HealthAnswersWithoutAUsablePidDecideNothing) {
    // Well-formed JSON with a usable pid 5, turned down for its length alone: the padding is 70 *
    // 1024 = 71680 characters.
    const std::string big = R"({"pid": 5, "pad": ")" + std::string(70 * 1024, 'x') + "\"}";
    int runs = 0;
    // c_str() gives each element the type const char*, as a range-for over a braced list needs one
    // common type.
    for (const std::string body : {R"({"pid": "812"})", R"({"pid": -1})", R"({"pid": 4294967296})", "{}",
                                   "not json", "[812]", big.c_str()}) {
        fixtures::FakeDaemon daemon(kOther, {.health_body = body}, "core-service.exe");
        configure(daemon.port());
        installer::stop_running_daemon(kHere, fast());
        EXPECT_EQ(daemon.requests().size(), 1u) << body.substr(0, 40);
        // The log is not emptied between runs, so the expected total grows by one with each body.
        EXPECT_EQ(count("[Install] No daemon from this install is running"), ++runs) << body.substr(0, 40);
    }
    EXPECT_EQ(count("[Install] Shutdown request answered 200 OK"), 0);
}

TEST_F(DaemonStop, AHealthAnswerWithAnErrorStatusStillCounts) {
    fixtures::FakeDaemon other(kOther);
    // Doubled braces are literal in fmt, so for pid 812 the body reads {"pid": 812}. It names the
    // other daemon, which is the one looked up in the listing; the 500 status does not keep the
    // pid from being read.
    fixtures::FakeDaemon asked(
        kOther, {.health_body = fmt::format(R"({{"pid": {}}})", other.pid()), .health_status = 500},
        "core-service.exe");
    configure(asked.port());
    installer::stop_running_daemon(kHere, fast());
    EXPECT_TRUE(logged(fmt::format(
        "[Install] Daemon PID {} on port {} belongs to another install ({}\\tovrane-core.exe); leaving it",
        other.pid(), asked.port(), kOther)));
    EXPECT_TRUE(other.running());
}

// The request arrives, but no answer comes within 300 ms. That is treated like a port on which
// nobody listens, so the program keeps running.
TEST_F(DaemonStop, ADaemonThatNeverAnswersTimesOut) {
    fixtures::FakeDaemon daemon(kOther, {.never_answer = true}, "core-service.exe");
    configure(daemon.port());
    auto options = fast();
    options.request_timeout = std::chrono::milliseconds(300);
    installer::stop_running_daemon(kHere, options);
    EXPECT_EQ(daemon.requests().size(), 1u);
    const auto all = lines();
    ASSERT_GE(all.size(), 3u);
    EXPECT_THAT(all[1],
                ::testing::StartsWith(fmt::format("[Install] No daemon answers on port {} (error sending "
                                                  "request for url (http://127.0.0.1:{}/health)",
                                                  daemon.port(), daemon.port())));
    EXPECT_EQ(all[2], "[Install] No daemon from this install is running");
    EXPECT_TRUE(daemon.running());
}

TEST_F(DaemonStop, EmptyTokenIsSentEmpty) {
    fixtures::FakeDaemon daemon(kHere);
    configure(daemon.port(), "");
    installer::stop_running_daemon(kHere, fast());
    ASSERT_EQ(daemon.requests().size(), 1u);
    EXPECT_EQ(daemon.requests()[0].token, "");
}

// Trimming takes blanks and line breaks from the ends only. The break after abc stays, the header
// value is refused, and so nothing is sent; the stop goes on as if no daemon had answered.
TEST_F(DaemonStop, ATokenWithALineBreakFailsBeforeSending) {
    fixtures::FakeDaemon daemon(kOther, {}, "core-service.exe");
    configure(daemon.port(), "abc\r\nX-Injected: 1\n");
    installer::stop_running_daemon(kHere, fast());
    EXPECT_THAT(daemon.requests(), IsEmpty());
    const auto all = lines();
    ASSERT_GE(all.size(), 2u);
    EXPECT_THAT(all[1], ::testing::StartsWith(
                            fmt::format("[Install] No daemon answers on port {} (", daemon.port())));
    EXPECT_THAT(all[1], HasSubstr("header value"));
    EXPECT_TRUE(daemon.running());
}

TEST_F(DaemonStop, AClientThatCannotBeCreatedStillClosesGuiAndCli) {
    fixtures::FakeDaemon daemon(kHere);
    configure(daemon.port());
    fixtures::FakeProgram cli(fixtures::install_fake_program(kHere, "tovrane-cli.exe"));
    auto options = fast();
    // The return type has to be written out, because a body that only throws would be deduced as
    // void.
    options.make_client = [](updater::http::ClientOptions) -> updater::http::SharedClient {
        throw updater::http::Error(updater::http::Error::Kind::Builder, std::nullopt, "no TLS backend");
    };

    installer::stop_running_daemon(kHere, options);

    EXPECT_THAT(daemon.requests(), IsEmpty());
    EXPECT_TRUE(
        logged("[Install] Cannot create the HTTP client: builder error: no TLS backend; closing the GUI and "
               "CLI only",
               host::log::Level::Warn));
    EXPECT_TRUE(fixtures::wait_until_ended(cli.pid()));
}

// A daemon in the bin subfolder belongs to the install too, so both pids are listed, the smaller
// first. Only the configured port is asked, which is why the second daemon gets no request and has
// to be killed.
TEST_F(DaemonStop, TwoDaemonsOfThisInstallOneRequest) {
    fixtures::FakeDaemon first(kHere);
    fixtures::FakeDaemon second(R"(C:\Apps\Tovrane\bin)", {.ignore_shutdown = true});
    configure(first.port());
    installer::stop_running_daemon(kHere, short_wait());
    EXPECT_TRUE(logged(
        fmt::format("[Install] A daemon from this install is running (PID [{}, {}]); asking it to shut down",
                    std::min(first.pid(), second.pid()), std::max(first.pid(), second.pid()))));
    EXPECT_EQ(first.requests().size(), 1u);
    EXPECT_THAT(second.requests(), IsEmpty());
    // The first ends on request; the second only when the wait is over.
    EXPECT_TRUE(logged(fmt::format("[Install] tovrane-core (PID {}) did not stop; killing it", second.pid()),
                       host::log::Level::Warn))
        << ::testing::PrintToString(lines());
    EXPECT_FALSE(logged(fmt::format("[Install] tovrane-core (PID {}) did not stop; killing it", first.pid()),
                        host::log::Level::Warn));
    EXPECT_TRUE(fixtures::wait_until_ended(second.pid()));
}

// With scripted listings: the own process is never stopped, waited for or
// closed, and an empty listing ends the wait at once.
class DaemonStopScripted : public ::testing::Test {
  protected:
    fixtures::TempHost host_;
    process_doubles::ScriptedSystem system_;
};

// The same three lines answer each query, so the running process meets its own pid as daemon, GUI
// and CLI. It must be left out in all three roles.
TEST_F(DaemonStopScripted, TheOwnProcessIsNeverStopped) {
    const auto own = host::process::current_process_id();
    system_.set_listing(
        fmt::format("{0}|tovrane-core.exe|C:\\A\\tovrane-core.exe\r\n"
                    "{0}|tovrane-gui.exe|C:\\A\\tovrane-gui.exe\r\n"
                    "{0}|tovrane-cli.exe|C:\\A\\tovrane-cli.exe\r\n",
                    own));
    host::fs::create_dirs(updater::resolve_data_dir());
    host::fs::write_file(host::winpath::join(updater::resolve_data_dir(), "config.json"),
                         Json{{"gui", {{"ipcPort", closed_port()}}}}.dump());
    host::log::Capture log;
    installer::stop_running_daemon(R"(C:\A)", {.max_passes = 3, .pause = std::chrono::milliseconds(1)});
    EXPECT_THAT(system_.kills(), IsEmpty());
    EXPECT_TRUE(log.contains(host::log::Level::Info, "[Install] No daemon from this install is running"));
    // The daemon query comes first. Its output has the form pid|name|path, which
    // find_install_processes takes apart, so the script and that parser have to change together.
    EXPECT_EQ(
        system_.scripts().front(),
        R"ps(Get-CimInstance Win32_Process -Filter "Name='tovrane-core.exe'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps");
    EXPECT_THAT(
        system_.scripts(),
        ::testing::Contains(
            R"ps(Get-CimInstance Win32_Process -Filter "Name='tovrane-gui.exe' OR Name='Tovrane.exe'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps"));
}

}  // namespace
