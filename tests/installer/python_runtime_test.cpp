// The portable Python runtime against the local HTTPS release server, with a
// fake portable archive whose interpreter is a small wrapper around this
// machine's python3.
#include "installer/install/python_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixtures/files.hpp"
#include "fixtures/release_builder.hpp"
#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/scoped_var.hpp"

namespace {

namespace nfs = std::filesystem;
using installer::PythonRuntimeError;

// Working hands each call to python3. Broken exits with 3 whatever it is asked. NoVenv fails only
// for "-m venv", so it can pass a version probe and then fail at the later step.
enum class Interpreter { Working, Broken, NoVenv };

// The archive laid out like the standalone release around a wrapper of this
// machine's python3.
std::string make_archive(Interpreter kind) {
    // The script is built in the order the shell runs it: an early exit has to stand before the
    // exec line, because exec replaces the shell and nothing after it would run.
    std::string wrapper = "#!/bin/sh\n";
    if (kind == Interpreter::Broken)
        wrapper += "exit 3\n";
    if (kind == Interpreter::NoVenv)
        wrapper += "if [ \"$1\" = -m ] && [ \"$2\" = venv ]; then echo 'venv is broken' >&2; exit 4; fi\n";
    // The quoted "$@" keeps each argument whole, which matters because the base folder contains a
    // space and single quotes.
    wrapper += "exec python3 \"$@\"\n";
    return fixtures::python_archive_around(wrapper);
}

// Each test gets its own host folder, HTTPS server and environment variables. Members are
// destroyed in reverse order, so the variables go before the server and the host they were set up
// for.
class PythonRuntime : public ::testing::Test {
  protected:
    // The host has to accept the server's certificate authority before an HTTPS download from it
    // can work. The default address lies under /default, apart from the /py path of serve(), so a
    // test decides which of the two has an archive.
    void SetUp() override {
        prefix_.trust_ca(server_.ca_file());
        options_.default_url = server_.url("/default/python.tar.gz");
        options_.default_sha256 = "";
    }

    // Publishes the archive and sets the override address together with the digest of those same
    // bytes. The digest check therefore passes, and a failure comes from another step unless a
    // test replaces sha_ afterwards. A second call replaces the file and both variables.
    void serve(const std::string& archive) {
        server_.put_file("/py/python.tar.gz", archive);
        url_.emplace("TOVRANE_PYTHON_URL", server_.url("/py/python.tar.gz"));
        sha_.emplace("TOVRANE_PYTHON_SHA256", fixtures::sha256_hex(archive));
    }

    // Each failure case starts from an empty base folder.
    std::string bootstrap_error() {
        // std::filesystem needs the native form of the Windows-style path. remove_all accepts a
        // path that does not exist, so the first call in a test works too.
        nfs::remove_all(host::to_native(kBase));
        auto outcome = installer::bootstrap_python_runtime(kBase, options_);
        EXPECT_TRUE(std::holds_alternative<PythonRuntimeError>(outcome));
        // EXPECT_TRUE does not stop the function, so the type is tested again before std::get. An
        // unexpected success gives an empty text, which then fails the caller's comparison as
        // well.
        return std::holds_alternative<PythonRuntimeError>(outcome)
                   ? std::get<PythonRuntimeError>(outcome).text
                   : "";
    }

    // The space, the single quotes and the non-ASCII bytes run through each step that takes this
    // path, so a quoting or encoding mistake in a command line makes these tests fail.
    static constexpr const char* kBase = "C:\\Games\\Tovrane\xE2\x80\x99s 'x'";
    fixtures::TempHost prefix_;
    fixtures::ReleaseServer server_;
    // Keeps pip away from the package index, so the tests do not depend on the network.
    host::env::ScopedVar no_index_{"PIP_NO_INDEX", "1"};
    // Optional, so that a test can replace or drop either variable halfway through.
    std::optional<host::env::ScopedVar> url_, sha_;
    installer::PythonRuntimeOptions options_;
};

TEST_F(PythonRuntime, FreshInstallMakesAWorkingEnvironmentAndAHealthyOneIsOnlyProbed) {
    serve(make_archive(Interpreter::Working));
    const std::string venv_python = installer::venv_python_path(kBase);
    {
        // This capture ends with the block, so the messages checked for the second run cannot come
        // from the first.
        host::log::Capture log;
        ASSERT_TRUE(installer::prepare_python_runtime(kBase, options_));
        EXPECT_TRUE(installer::probe_python_version(venv_python, options_));
        EXPECT_FALSE(host::fs::exists(std::string(kBase) + "\\_python_download.tar.gz"));
        EXPECT_TRUE(log.contains(host::log::Level::Info, "포터블 Python 3.12.8 다운로드 시작"));
        EXPECT_TRUE(log.contains(host::log::Level::Info, "Python 환경 준비 완료: " + venv_python));
        EXPECT_EQ(server_.request_count(), 1u);
    }

    host::log::Capture again;
    ASSERT_TRUE(installer::prepare_python_runtime(kBase, options_));
    // Still one request in total: the second run found both interpreters usable and downloaded
    // nothing.
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_TRUE(again.contains(host::log::Level::Info,
                               "포터블 Python 이미 존재: " + installer::python_exe_path(kBase)));
    EXPECT_TRUE(again.contains(host::log::Level::Info, "Python venv 이미 유효: " + venv_python));
}

TEST_F(PythonRuntime, AMissingEnvironmentInterpreterRebuildsOnlyTheEnvironment) {
    serve(make_archive(Interpreter::Working));
    ASSERT_TRUE(installer::prepare_python_runtime(kBase, options_));
    // Removes the environment's interpreter but leaves the portable one, so the repair can start
    // from what is on disk. The request count stays at 1 below.
    host::fs::remove_file(installer::venv_python_path(kBase));
    host::log::Capture log;
    ASSERT_TRUE(installer::prepare_python_runtime(kBase, options_));
    EXPECT_EQ(server_.request_count(), 1u);
    EXPECT_TRUE(log.contains(host::log::Level::Warn, "기존 Python venv가 손상됨, 삭제 후 재생성: " +
                                                         std::string(kBase) + "\\python-env"));
}

// The blocks share one address, and each replaces what is served there. bootstrap_error() empties
// the base folder first, so files left by one failure cannot affect the checks of the next.
TEST_F(PythonRuntime, FailuresGiveTheirTextAndLeaveNoArchive) {
    const std::string archive_path = std::string(kBase) + "\\_python_download.tar.gz";
    {
        serve(make_archive(Interpreter::Broken));
        EXPECT_EQ(bootstrap_error(), "다운로드된 포터블 Python이 정상 동작하지 않습니다");
        EXPECT_FALSE(host::fs::exists(archive_path));
    }
    {
        serve(make_archive(Interpreter::NoVenv));
        // The text ends with the child's stderr unchanged, including the newline that echo adds.
        EXPECT_EQ(bootstrap_error(), "venv 생성 실패: venv is broken\n");
    }
    {
        // One byte below the accepted size. The digest is right, so the size check alone refuses
        // it; the 1,000,000 bytes of a later block get past this check and reach tar.
        serve(std::string(999'999, 'x'));
        EXPECT_EQ(bootstrap_error(), "Python 다운로드 실패: 다운로드된 파일이 너무 작습니다 (999999 bytes)");
        EXPECT_FALSE(host::fs::exists(archive_path));
    }
    {
        const std::string archive = make_archive(Interpreter::Working);
        serve(archive);
        // Replaces the digest set by serve() with one of the right length that does not match. The
        // spaces around it come back in the message, which quotes the variable as it was given.
        sha_.emplace("TOVRANE_PYTHON_SHA256", " " + std::string(64, 'A') + " ");
        EXPECT_EQ(bootstrap_error(), "Python archive sha256 mismatch: expected  " + std::string(64, 'A') +
                                         " , got " + fixtures::sha256_hex(archive));
        EXPECT_FALSE(host::fs::exists(archive_path));
        // The mismatch is found before extraction, so no interpreter folder may exist.
        EXPECT_FALSE(host::fs::exists(std::string(kBase) + "\\python-standalone\\python"));
    }
    {
        server_.put_file("/py/python.tar.gz", std::string(1'000'000, 'x'));
        // Size and digest both pass here, which leaves tar as the first step that can fail on
        // these bytes. The address is still the one set by the earlier serve() calls.
        sha_.emplace("TOVRANE_PYTHON_SHA256", fixtures::sha256_hex(std::string(1'000'000, 'x')));
        const std::string text = bootstrap_error();
        // rfind with position 0 tests for a prefix; the rest of the text is left open and printed
        // on failure.
        EXPECT_EQ(text.rfind("Python 추출 실패: tar 추출 실패: ", 0), 0u) << text;
        EXPECT_TRUE(host::fs::exists(archive_path));  // left for a look, written over next time
    }
    {
        server_.route("/py/python.tar.gz", fixtures::Reply::text(404, "gone"));
        const std::string text = bootstrap_error();
        EXPECT_EQ(text.rfind("Python 다운로드 실패: 다운로드 실패: ", 0), 0u) << text;
        EXPECT_NE(text.find("404"), std::string::npos) << text;
        EXPECT_FALSE(host::fs::exists(archive_path));  // the error page is not kept as the archive
    }
}

TEST_F(PythonRuntime, TheDigestOfTheDefaultArchiveFailsClosedAndAnOverrideNeedsItsDigest) {
    const std::string archive = make_archive(Interpreter::Working);
    // All three parts use this one archive at the default address; only the variables and the
    // default digest change between them.
    server_.put_file("/default/python.tar.gz", archive);
    // Only the digest variable: ignored, the default address with the built-in
    // (here empty) digest, which matches nothing.
    sha_.emplace("TOVRANE_PYTHON_SHA256", fixtures::sha256_hex(archive));
    // The variable holds the correct digest, yet the message shows an empty expected value, so the
    // variable took no part in the check.
    EXPECT_EQ(bootstrap_error(),
              "Python archive sha256 mismatch: expected , got " + fixtures::sha256_hex(archive));
    EXPECT_FALSE(host::fs::exists(installer::python_exe_path(kBase)));

    // An override address alone is never downloaded.
    sha_.reset();
    // A ScopedVar with nullopt stands for an unset variable, so the override below has an address
    // and no digest.
    host::env::ScopedVar no_sha("TOVRANE_PYTHON_SHA256", std::nullopt);
    url_.emplace("TOVRANE_PYTHON_URL", server_.url("/default/python.tar.gz"));
    // Compared with an earlier count and not with zero, because the first part has already
    // downloaded the archive once.
    const auto before = server_.request_count();
    const std::string text = bootstrap_error();
    EXPECT_NE(text.find("TOVRANE_PYTHON_SHA256"), std::string::npos) << text;
    EXPECT_EQ(server_.request_count(), before);

    // The default digest, when the build has one, accepts its archive.
    url_.reset();
    // The same bytes that were refused above are now accepted, so the digest alone made the
    // difference. This calls bootstrap_python_runtime directly because bootstrap_error() expects a
    // failure.
    options_.default_sha256 = fixtures::sha256_hex(archive);
    EXPECT_TRUE(std::holds_alternative<std::string>(installer::bootstrap_python_runtime(kBase, options_)));
}

TEST_F(PythonRuntime, AChildThatHangsIsStoppedAtItsBound) {
    // An interpreter that hangs: the probe gives up at its bound and reads as broken.
    const nfs::path hanging = host::to_native(installer::python_exe_path(kBase));
    fixtures::write_file(hanging, "#!/bin/sh\nsleep 30\n");
    // Without the execute permission the probe would fail at launch and return false without ever
    // reaching its time limit.
    nfs::permissions(hanging, nfs::perms::owner_all);
    // 300 ms against a sleep of 30 s: the child cannot end by itself within the bound.
    options_.probe_timeout = std::chrono::milliseconds(300);
    EXPECT_FALSE(installer::probe_python_version(installer::python_exe_path(kBase), options_));
}

TEST(PythonRuntimePaths, LayoutAndAssetName) {
    EXPECT_EQ(installer::python_asset_name(),
              "cpython-3.12.8+20250106-x86_64-pc-windows-msvc-install_only_stripped.tar.gz");
    EXPECT_EQ(installer::python_exe_path("C:\\T"), "C:\\T\\python-standalone\\python\\bin\\python3");
    EXPECT_EQ(installer::venv_python_path("C:\\T"), "C:\\T\\python-env\\bin\\python3");
    const auto options = installer::default_python_runtime_options();
    // Compares the end of the address with the asset name, so the download asks for the file that
    // python_asset_name() gives.
    EXPECT_EQ(options.default_url.substr(options.default_url.size() - installer::python_asset_name().size()),
              installer::python_asset_name());
    // The release folder carries the same 20250106 as the asset name, so the two have to change
    // together.
    EXPECT_NE(options.default_url.find("/python-build-standalone/releases/download/20250106/"),
              std::string::npos);
}

}  // namespace
