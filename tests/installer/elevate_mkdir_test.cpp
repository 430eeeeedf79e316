#include "installer/elevate_mkdir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "installer/logging.hpp"
#include "installer_exe.hpp"

namespace {

namespace nfs = std::filesystem;
using installer::validate_elevated_dir;
using installer_test::run_installer;

std::string me() {
    return getpwuid(geteuid())->pw_name;
}

const std::optional<std::string> kAbsolute = "path must be absolute";
const std::optional<std::string> kDots = "path must not contain . or ..";
const std::optional<std::string> kRoot = "refusing a drive root";
const std::optional<std::string> kWindows = "refusing a path inside the Windows folder";
const std::optional<std::string> kSystem = "refusing a system folder";
const std::optional<std::string> kHolds = "refusing a folder that holds a system folder";
const std::optional<std::string> kOk = std::nullopt;

using Table = std::vector<std::pair<std::string, std::optional<std::string>>>;

void check(const Table& table) {
    for (const auto& [path, reason] : table)
        EXPECT_EQ(validate_elevated_dir(path), reason) << "[" << path << "]";
}

TEST(ValidateElevatedDir, ChecksInOrder) {
    fixtures::TempHost host;
    host::env::ScopedVar root("SystemRoot", "C:\\Windows");
    host::env::ScopedVar windir("WINDIR", "C:\\Windows");
    check({
        {"Tovrane\\Data", kAbsolute},
        {"C:", kAbsolute},
        {"C:folder", kAbsolute},
        {"\\Tovrane", kAbsolute},
        {"/Tovrane", kAbsolute},
        {"", kAbsolute},
        {"..\\C:\\x", kAbsolute},
        {"C:\\Tovrane\\..\\Data", kDots},
        {"C:\\a\\b\\..", kDots},
        {"C:/x/../y", kDots},
        {"\\\\?\\C:\\Tovrane\\.\\Data", kDots},  // a verbatim path keeps its "."
        {"C:\\..", kDots},
        {"C:\\", kRoot},
        {"C:/", kRoot},
        {"c:\\\\", kRoot},
        {"\\\\server\\share", kRoot},
        {"\\\\server\\share\\", kRoot},
        {"\\\\?\\C:\\", kRoot},
        {"C:\\Windows", kWindows},
        {"c:/windows/System32/x", kWindows},
        {"C:\\WINDOWS\\", kWindows},
        {"C:\\Windows\\\\Temp", kWindows},
        {"\\\\?\\C:\\Windows\\x", kWindows},
        {"\\\\?\\c:\\WINDOWS", kWindows},
        {"\\\\.\\C:\\Windows\\System32", kWindows},
        {"C:\\WindowsApps", kOk},
        {"C:\\Tovrane\\.\\Data", kOk},
        {"C:\\Tovrane", kOk},
        {"C:\\Program Files\\Tovrane", kOk},
        {"D:\\Games\\Tovrane", kOk},
        {"\\\\server\\share\\Tovrane", kOk},
        {"\\\\?\\C:\\Tovrane", kOk},
    });
}

TEST(ValidateElevatedDir, RefusesSystemFoldersAndTheirParents) {
    fixtures::TempHost host;  // USERPROFILE C:\users\<me>, Program Files and ProgramData on C:
    check({
        {"C:\\Program Files", kSystem},
        {"c:\\program files\\", kSystem},
        {"C:/Program Files/.", kSystem},
        {"\\\\?\\C:\\Program Files", kSystem},
        {"C:\\Program Files (x86)", kSystem},
        {"C:\\ProgramData", kSystem},
        {"C:\\Users", kSystem},
        {"C:\\users\\" + me(), kSystem},
        {"C:\\USERS\\" + me() + "\\", kSystem},
        {"C:\\users\\" + me() + "\\Tovrane", kOk},
        {"C:\\ProgramData\\Tovrane", kOk},
        {"C:\\Program Files (x86)\\Tovrane", kOk},
    });
    host::env::ScopedVar profile("USERPROFILE", "D:\\Home\\people\\me");
    host::env::ScopedVar program_files("ProgramFiles", "E:\\Apps\\Programs");
    check({
        {"D:\\Home", kHolds},
        {"D:\\home\\People", kHolds},
        {"D:\\Home\\people\\me", kSystem},
        {"D:\\Home\\people\\me\\Tovrane", kOk},
        {"E:\\Apps", kHolds},
        {"E:\\Apps\\Programs", kSystem},
        {"E:\\Apps\\Programs\\Tovrane", kOk},
        {"C:\\Program Files", kSystem},  // the usual place stays refused
    });
}

TEST(ValidateElevatedDir, WindowsFolderFromSystemRootThenWindir) {
    fixtures::TempHost host;
    {
        host::env::ScopedVar root("SystemRoot", std::nullopt);
        host::env::ScopedVar windir("WINDIR", std::nullopt);
        check({{"C:\\Windows\\Tovrane", kOk}, {"C:\\windows", kOk}});
    }
    {
        host::env::ScopedVar root("SystemRoot", "");
        host::env::ScopedVar windir("WINDIR", "\\\\\\");  // nothing left without the trailing "\"
        check({{"C:\\Windows\\Tovrane", kOk}});
    }
    {
        host::env::ScopedVar root("SystemRoot", "\xff");  // not UTF-8: skipped
        host::env::ScopedVar windir("WINDIR", "D:\\OS\\Win\\\\");
        check({{"D:\\os\\win\\x", kWindows},
               {"D:\\OS\\Windows", kOk},
               {"D:\\OS", kHolds},
               {"C:\\Windows\\x", kOk}});
    }
    {
        // Slashes in the variable are taken as they are.
        host::env::ScopedVar root("SystemRoot", "C:/Windows");
        host::env::ScopedVar windir("WINDIR", std::nullopt);
        check({{"C:\\Windows\\Tovrane", kOk}});
    }
}

TEST(FindGrantArg, FirstAnywhere) {
    using V = std::vector<std::string>;
    EXPECT_EQ(installer::find_grant_arg(V{"p", "--elevate-mkdir", "C:\\x", "--grant", "u", "--grant", "v"}),
              3u);
    EXPECT_EQ(installer::find_grant_arg(V{"p", "--grant", "u", "--elevate-mkdir", "C:\\x"}), 1u);
    EXPECT_EQ(installer::find_grant_arg(V{"--grant"}), 0u);
    EXPECT_EQ(installer::find_grant_arg(V{"p", "--GRANT", "u", "--grant=u", "-grant"}), std::nullopt);
}

// ---- the mode, run as the real executable ----------------------------------

class ElevateMkdir : public ::testing::Test {
  protected:
    ElevateMkdir() {
        nfs::create_directories(log_file().parent_path());
        std::ofstream(log_file()) << "earlier\n";
    }
    ~ElevateMkdir() override {
        // The mode never logs, whatever the filter says.
        std::ifstream in(log_file());
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier\n");
    }

    nfs::path log_file() const { return host::to_native(installer::log_file_path()); }
    nfs::path c(const std::string& rel) const { return host_.drive_c() / rel; }

    // A fake icacls in the emulated system folder: records its arguments one
    // per line in C:\icacls-args, then runs `body`.
    void fake_icacls(const std::string& body = "exit 0\n", const std::string& system_root = "windows") {
        const auto path = c(system_root + "/System32/icacls.exe");
        nfs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << c("icacls-args").string() << "'\n"
                            << body;
        ::chmod(path.c_str(), 0755);
    }
    std::string icacls_args() const {
        std::ifstream in(c("icacls-args"));
        return {std::istreambuf_iterator<char>(in), {}};
    }
    bool drive_c_holds_only_what_the_test_made() const {
        for (const auto& e : nfs::directory_iterator(host_.drive_c())) {
            if (e.path().filename() != "users" && e.path().filename() != "windows")
                return false;
        }
        return true;
    }

    fixtures::TempHost host_;
    host::env::ScopedVar log_{"TOVRANE_LOG", "trace"};
};

TEST_F(ElevateMkdir, CreatesTheFolderWithTheStandInIcacls) {
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane\\.\\Data", "--grant", me()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(nfs::is_directory(c("Tovrane/Data")));
}

TEST_F(ElevateMkdir, GrantsTheAccountTheFolderAndEverythingBelow) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    nfs::create_directories(c("Tovrane/old/inner"));
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "TOVRANE-HOST\\nobody"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    for (const char* rel : {"Tovrane", "Tovrane/old/inner"}) {
        struct stat st {};
        ASSERT_EQ(::stat(c(rel).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, nobody) << rel;
        EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU)) << rel;
    }
}

TEST_F(ElevateMkdir, IcaclsGetsTheFolderUnchangedAndTheGrant) {
    fake_icacls();
    const auto out =
        run_installer({"--elevate-mkdir", "C:\\Tovrane\\.\\Data", "--grant", "DOMAIN\\some one"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_TRUE(nfs::is_directory(c("Tovrane/Data")));
    EXPECT_EQ(icacls_args(), "C:\\Tovrane\\.\\Data\n/grant\nDOMAIN\\some one:(OI)(CI)F\n/T\n/Q\n");
}

TEST_F(ElevateMkdir, GrantBeforeTheFolderAndExistingFolders) {
    fake_icacls();
    nfs::create_directories(c("Existing"));
    const auto out =
        run_installer({"--grant", "first", "--elevate-mkdir", "C:\\Existing", "--grant", "second"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(icacls_args(), "C:\\Existing\n/grant\nfirst:(OI)(CI)F\n/T\n/Q\n");
}

TEST_F(ElevateMkdir, IcaclsComesFromSystemRootNeverFromPath) {
    fake_icacls("exit 0\n", "OtherWin");
    fixtures::TempDir bin;
    std::ofstream(bin.path() / "icacls") << "#!/bin/sh\necho from-path >&2\nexit 9\n";
    ::chmod((bin.path() / "icacls").c_str(), 0755);
    const auto out =
        run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "u"},
                      {{"SystemRoot", "C:\\OtherWin"}, {"PATH", bin.path().string() + ":/usr/bin:/bin"}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(icacls_args(), "C:\\Tovrane\n/grant\nu:(OI)(CI)F\n/T\n/Q\n");
}

TEST_F(ElevateMkdir, RefusalsAndMissingArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string grant = me();
    const Case table[] = {
        {{"--elevate-mkdir"}, "elevate-mkdir: missing path argument\n"},
        {{"--grant", grant, "--elevate-mkdir"}, "elevate-mkdir: missing path argument\n"},
        {{"--elevate-mkdir", "Tovrane", "--grant", grant}, "elevate-mkdir: path must be absolute\n"},
        {{"--elevate-mkdir", "C:", "--grant", grant}, "elevate-mkdir: path must be absolute\n"},
        {{"--elevate-mkdir", "C:Tovrane", "--grant", grant}, "elevate-mkdir: path must be absolute\n"},
        {{"--elevate-mkdir", "--grant", grant}, "elevate-mkdir: path must be absolute\n"},
        {{"--elevate-mkdir", "C:\\", "--grant", grant}, "elevate-mkdir: refusing a drive root\n"},
        {{"--elevate-mkdir", "\\\\server\\share", "--grant", grant},
         "elevate-mkdir: refusing a drive root\n"},
        {{"--elevate-mkdir", "C:\\Tovrane\\..\\Data", "--grant", grant},
         "elevate-mkdir: path must not contain . or ..\n"},
        {{"--elevate-mkdir", "C:\\Tovrane\\Data\\..", "--grant", grant},
         "elevate-mkdir: path must not contain . or ..\n"},
        // "/" separates nothing in a verbatim path: no ".." to refuse, and no
        // such name to create.
        {{"--elevate-mkdir", "\\\\?\\C:\\Tovrane/../Evil", "--grant", grant},
         "elevate-mkdir: failed to create dir: Invalid argument (os error 22)\n"},
        {{"--elevate-mkdir", "\\\\.\\..\\drive_c\\Evil", "--grant", grant},
         "elevate-mkdir: failed to create dir: Invalid argument (os error 22)\n"},
        {{"--elevate-mkdir", "C:\\Windows", "--grant", grant},
         "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {{"--elevate-mkdir", "c:/windows/System32/x", "--grant", grant},
         "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {{"--elevate-mkdir", "C:\\WINDOWS\\", "--grant", grant},
         "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {{"--elevate-mkdir", "\\\\?\\C:\\Windows\\Tovrane", "--grant", grant},
         "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {{"--elevate-mkdir", "C:\\Program Files", "--grant", grant},
         "elevate-mkdir: refusing a system folder\n"},
        {{"--elevate-mkdir", "C:\\ProgramData", "--grant", grant},
         "elevate-mkdir: refusing a system folder\n"},
        {{"--elevate-mkdir", "C:\\Users", "--grant", grant}, "elevate-mkdir: refusing a system folder\n"},
    };
    for (const auto& [args, err] : table) {
        const auto out = run_installer(args, {{"SystemRoot", "C:\\Windows"}});
        EXPECT_EQ(out.exit_code, 1) << err;
        EXPECT_EQ(out.err, err);
        EXPECT_EQ(out.out, "");
    }
    EXPECT_TRUE(drive_c_holds_only_what_the_test_made());  // nothing was created
}

TEST_F(ElevateMkdir, AcceptedBesideTheWindowsFolderOrWithoutOne) {
    fake_icacls();
    fake_icacls("exit 0\n", "Windows");
    auto out = run_installer({"--elevate-mkdir", "C:\\WindowsApps", "--grant", "u"},
                             {{"SystemRoot", "C:\\Windows"}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("WindowsApps")));
    // Empty SystemRoot and WINDIR: the Windows-folder check lets everything
    // through, and icacls is taken from the usual system folder.
    out = run_installer({"--elevate-mkdir", "C:\\Windows\\Tovrane", "--grant", "u"},
                        {{"SystemRoot", ""}, {"WINDIR", ""}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(icacls_args(), "C:\\Windows\\Tovrane\n/grant\nu:(OI)(CI)F\n/T\n/Q\n");
}

TEST_F(ElevateMkdir, MissingGrantLeavesTheCreatedFolder) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--elevate-mkdir", "C:\\NoGrant"},
          std::vector<std::string>{"--elevate-mkdir", "C:\\NoGrant", "--grant"},
          std::vector<std::string>{"--elevate-mkdir", "C:\\NoGrant", "--GRANT", "u"}}) {
        const auto out = run_installer(args);
        EXPECT_EQ(out.exit_code, 1);
        EXPECT_EQ(out.err, "elevate-mkdir: missing --grant user\n");
    }
    EXPECT_TRUE(nfs::is_directory(c("NoGrant")));
}

TEST_F(ElevateMkdir, UnknownAccountFailsWithIcaclsOwnMessage) {
    const auto out =
        run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "TOVRANE-HOST\\no-such-user-xyz"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(
        out.err,
        "elevate-mkdir: icacls failed: TOVRANE-HOST\\no-such-user-xyz: No mapping between account names and "
        "security IDs was done.\n\n");
    EXPECT_TRUE(nfs::is_directory(c("Tovrane")));  // created before the grant failed, and left
}

TEST_F(ElevateMkdir, IcaclsFailureTextIsDecodedLossily) {
    fake_icacls("printf 'bad \\377 bytes\\n' >&2\nexit 5\n");
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "u"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "elevate-mkdir: icacls failed: bad \xEF\xBF\xBD bytes\n\n");

    // Everything it wrote, a NUL included.
    fake_icacls("printf 'before\\000after\\n' >&2\nexit 5\n");
    const auto nul = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "u"});
    EXPECT_EQ(nul.exit_code, 1);
    EXPECT_EQ(nul.err, std::string("elevate-mkdir: icacls failed: before\0after\n\n", 44));
}

TEST_F(ElevateMkdir, ChattyIcaclsCannotDeadlockTheMode) {
    fake_icacls(
        "head -c 1048576 /dev/zero | tr '\\0' e >&2\nhead -c 1048576 /dev/zero | tr '\\0' o\n"
        "head -c 1048576 /dev/zero | tr '\\0' e >&2\nexit 0\n");
    auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "u"});
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "");  // its standard output is discarded
    EXPECT_EQ(out.err, "");

    fake_icacls(
        "head -c 1048576 /dev/zero | tr '\\0' e >&2\nhead -c 1048576 /dev/zero | tr '\\0' o\nexit 3\n");
    out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "u"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "elevate-mkdir: icacls failed: " + std::string(1048576, 'e') + "\n");
}

TEST_F(ElevateMkdir, IcaclsThatCannotStartIsASpawnError) {
    const auto path = c("windows/System32/icacls.exe");
    nfs::create_directories(path.parent_path());
    std::ofstream(path) << "not a program";
    ::chmod(path.c_str(), 0644);
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "u"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "elevate-mkdir: icacls spawn error: Permission denied (os error 13)\n");
}

TEST_F(ElevateMkdir, FolderThatCannotBeCreated) {
    std::ofstream(c("file")) << "x";
    const auto out = run_installer({"--elevate-mkdir", "C:\\file\\sub", "--grant", me()});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err.rfind("elevate-mkdir: failed to create dir: ", 0), 0u) << out.err;
    EXPECT_NE(out.err.find("(os error 20)\n"), std::string::npos) << out.err;  // not a folder
}

TEST_F(ElevateMkdir, ArgumentsThatAreNotUtf8AreUsedAsGiven) {
    fake_icacls();
    auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane\\bad\xff", "--grant", "u\xfe"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("Tovrane/bad\xff")));
    EXPECT_EQ(icacls_args(), "C:\\Tovrane\\bad\xff\n/grant\nu\xfe:(OI)(CI)F\n/T\n/Q\n");
}

}  // namespace
