#include "installer/elevate_mkdir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/scoped_var.hpp"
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

const std::optional<std::string> kInsideSystem = "refusing a path inside a system folder";
const std::optional<std::string> kDotOrBlank = "refusing a name that ends in a dot or a blank";
const std::optional<std::string> kColon = "refusing a name with a colon";
const std::optional<std::string> kShort = "refusing a short (8.3) name";
const std::optional<std::string> kDevice = "refusing a device or volume path";
const std::optional<std::string> kShare =
    "refusing a network path to this machine or an administrative share";

// The system's folders come from the host layer, whatever the environment
// (which the unelevated user sets) says.
TEST(ValidateElevatedDir, RefusesSystemFoldersAndTheirParents) {
    fixtures::TempHost host;  // the profile C:\users\<me>, Program Files and ProgramData on C:
    const auto table = Table{
        {"C:\\Program Files", kSystem},
        {"c:\\program files\\", kSystem},
        {"C:/Program Files/.", kSystem},
        {"\\\\?\\C:\\Program Files", kSystem},
        {"C:\\Program Files (x86)", kSystem},
        {"C:\\ProgramData", kSystem},
        {"C:\\Users", kSystem},
        {"C:\\users\\" + me(), kSystem},
        {"C:\\USERS\\" + me() + "\\", kSystem},
        {"C:\\users\\Administrator", kSystem},  // every profile, not only the caller's
        {"C:\\users\\Public", kSystem},
        {"C:\\users\\" + me() + "\\Tovrane", kOk},
        {"C:\\ProgramData\\Tovrane", kOk},
        {"C:\\Program Files (x86)\\Tovrane", kOk},
        {"C:\\Program Files\\Tovrane", kOk},
    };
    check(table);
    // Variables pointing elsewhere, or gone, change nothing.
    host::env::ScopedVar profile("USERPROFILE", "D:\\Home\\people\\me");
    host::env::ScopedVar program_files("ProgramFiles", "E:\\Apps\\Programs");
    host::env::ScopedVar program_data("ProgramData", std::nullopt);
    check(table);
    check({{"D:\\Home\\people\\me", kOk}, {"E:\\Apps\\Programs", kOk}});
}

TEST(ValidateElevatedDir, WindowsFolderFromTheHostAndFromSystemRootThenWindir) {
    fixtures::TempHost host;
    {
        // Unset: the Windows folder the host layer knows is refused all the same.
        host::env::ScopedVar root("SystemRoot", std::nullopt);
        host::env::ScopedVar windir("WINDIR", std::nullopt);
        check({{"C:\\Windows\\Tovrane", kWindows}, {"C:\\windows", kWindows}, {"C:\\WindowsApps", kOk}});
    }
    {
        host::env::ScopedVar root("SystemRoot", "\xff");  // not UTF-8: skipped
        host::env::ScopedVar windir("WINDIR", "D:\\OS\\Win\\\\");
        check({{"D:\\os\\win\\x", kWindows},
               {"D:\\OS\\.\\Win\\x", kWindows},
               {"D:\\OS\\Windows", kOk},
               {"D:\\OS", kHolds},
               {"C:\\Windows\\x", kWindows}});
    }
}

// Every spelling under which Windows reaches a protected folder.
TEST(ValidateElevatedDir, RefusesEverySpellingOfASystemFolder) {
    fixtures::TempHost host;
    host::env::ScopedVar root("SystemRoot", "C:\\Windows");
    host::env::ScopedVar windir("WINDIR", "C:\\Windows");
    check({
        {"C:\\.\\Windows\\System32\\x", kWindows},
        {"C:\\.\\Windows\\System32", kWindows},
        {"C:\\\\Windows\\System32\\x", kWindows},
        {"C:\\/Windows\\x", kWindows},
        {"\\\\?\\C:\\\\Windows\\x", kWindows},
        {"\\\\.\\C:\\\\Windows\\x", kWindows},
        {"C:\\Windows\\System32\\drivers\\etc", kWindows},
        {"C:\\Windows.\\System32\\x", kDotOrBlank},
        {"C:\\Windows \\x", kDotOrBlank},
        {"C:\\Program Files.", kDotOrBlank},
        {"C:\\Users.", kDotOrBlank},
        {"C:\\Tovrane\\Data.", kDotOrBlank},
        {"C:\\WINDOWS~1", kShort},
        {"C:\\PROGRA~1", kShort},
        {"C:\\PROGRA~1\\Tovrane", kShort},
        {"C:\\Windows::$INDEX_ALLOCATION", kColon},
        {"C:\\Tovrane:stream", kColon},
        {"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume3\\Windows", kDevice},
        {"\\\\?\\Volume{26a21bda-a627-11d7-9931-806e6f6e6963}\\Windows", kDevice},
        {"\\\\.\\PhysicalDrive0\\x", kDevice},
        {"\\\\localhost\\C$\\Windows", kShare},
        {"\\\\127.0.0.1\\c$\\Program Files", kShare},
        {"\\\\?\\UNC\\localhost\\share\\x", kShare},
        {"\\\\server\\ADMIN$\\x", kShare},
        {"\\\\TOVRANE-HOST\\share\\x", kShare},
        {"Z:\\etc\\cron.d", kInsideSystem},
        {"Z:\\usr", kInsideSystem},
        {"Z:\\home", kSystem},
        {"Z:\\home\\someone", kSystem},
        {"Z:\\", kRoot},
        {"C:\\Tovrane~Data", kOk},  // a tilde without digits is an ordinary name
        {"\\\\server\\share\\Tovrane", kOk},
        {"Z:\\tmp\\Tovrane", kOk},
    });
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

// Elevated, a program found through PATH or through SystemRoot (both set
// by the unelevated user) would run with administrator rights.
TEST_F(ElevateMkdir, IcaclsComesFromTheHostsWindowsFolderNeverFromPathOrSystemRoot) {
    fake_icacls();
    const auto other = c("OtherWin/System32/icacls.exe");
    nfs::create_directories(other.parent_path());
    std::ofstream(other) << "#!/bin/sh\necho from-system-root >&2\nexit 9\n";
    ::chmod(other.c_str(), 0755);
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
         "elevate-mkdir: refusing a device or volume path\n"},
        {{"--elevate-mkdir", "C:\\.\\Windows\\System32\\x", "--grant", grant},
         "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {{"--elevate-mkdir", "C:\\Windows.\\System32\\x", "--grant", grant},
         "elevate-mkdir: refusing a name that ends in a dot or a blank\n"},
        {{"--elevate-mkdir", "C:\\PROGRA~1", "--grant", grant},
         "elevate-mkdir: refusing a short (8.3) name\n"},
        {{"--elevate-mkdir", "C:\\Windows::$INDEX_ALLOCATION", "--grant", grant},
         "elevate-mkdir: refusing a name with a colon\n"},
        {{"--elevate-mkdir", "\\\\localhost\\C$\\Windows", "--grant", grant},
         "elevate-mkdir: refusing a network path to this machine or an administrative share\n"},
        {{"--elevate-mkdir", "C:\\users\\Administrator", "--grant", grant},
         "elevate-mkdir: refusing a system folder\n"},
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

TEST_F(ElevateMkdir, AcceptedBesideTheWindowsFolderButNeverInsideIt) {
    fake_icacls();
    auto out = run_installer({"--elevate-mkdir", "C:\\WindowsApps", "--grant", "u"},
                             {{"SystemRoot", "C:\\Windows"}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("WindowsApps")));
    // Empty SystemRoot and WINDIR do not open the Windows folder.
    out = run_installer({"--elevate-mkdir", "C:\\Windows\\Tovrane", "--grant", "u"},
                        {{"SystemRoot", ""}, {"WINDIR", ""}});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "elevate-mkdir: refusing a path inside the Windows folder\n");
    EXPECT_FALSE(nfs::exists(c("windows/Tovrane")));
}

// Other names of the emulated drive and its folders: Z: is the Linux root,
// so the prefix and its drive have Z: paths no name check can know. The
// folder reached is compared by what it is.
TEST_F(ElevateMkdir, AliasesOfProtectedFoldersAreRefusedByWhatTheyAre) {
    fake_icacls();
    std::string drive = "Z:" + host_.drive_c().string();
    std::replace(drive.begin(), drive.end(), '/', '\\');
    struct Case {
        std::string folder;
        std::string err;
    };
    const Case table[] = {
        {drive, "elevate-mkdir: refusing a system folder\n"},
        {drive + "\\windows\\Evil", "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {drive + "\\windows", "elevate-mkdir: refusing a path inside the Windows folder\n"},
        {drive + "\\users", "elevate-mkdir: refusing a system folder\n"},
        {drive + "\\users\\" + me(), "elevate-mkdir: refusing a system folder\n"},
        {drive + "\\users\\Someone", "elevate-mkdir: refusing a system folder\n"},
        {"Z:\\", "elevate-mkdir: refusing a drive root\n"},
        {"Z:\\etc\\Evil", "elevate-mkdir: refusing a path inside a system folder\n"},
    };
    for (const auto& [folder, err] : table) {
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", "u"});
        EXPECT_EQ(out.exit_code, 1) << folder;
        EXPECT_EQ(out.err, err) << folder;
    }
    EXPECT_TRUE(drive_c_holds_only_what_the_test_made());
    EXPECT_FALSE(nfs::exists(c("windows/Evil")));
    EXPECT_FALSE(nfs::exists("/etc/Evil"));
    EXPECT_EQ(icacls_args(), "");  // nothing was granted

    // An ordinary folder reached through Z: is fine.
    const auto out = run_installer({"--elevate-mkdir", drive + "\\Tovrane", "--grant", "u"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("Tovrane")));
}

// A link the user made on the way (C:\users\me\link -> elsewhere) is not
// followed: nothing is created behind it and nothing granted.
TEST_F(ElevateMkdir, ALinkOnThePathIsRefusedBeforeAnythingIsCreated) {
    fake_icacls();
    fixtures::TempDir outside;
    nfs::create_directories(c("users/" + me()));
    nfs::create_directory_symlink(outside.path(), c("users/" + me() + "/link"));
    nfs::create_directory_symlink(c("windows"), c("winlink"));
    for (const std::string& folder : std::vector<std::string>{
             "C:\\users\\" + me() + "\\link\\newdir", "C:\\users\\" + me() + "\\link", "C:\\winlink\\Evil"}) {
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", "u"});
        EXPECT_EQ(out.exit_code, 1) << folder;
        EXPECT_EQ(out.err, "elevate-mkdir: refusing a path through a link or reparse point\n") << folder;
    }
    EXPECT_TRUE(nfs::is_empty(outside.path()));
    EXPECT_FALSE(nfs::exists(c("windows/Evil")));
    EXPECT_EQ(icacls_args(), "");
}

// The stand-in's recursive grant never leaves the folder: not through a link
// inside it, and not through a second name of a file elsewhere.
TEST_F(ElevateMkdir, TheRecursiveGrantStaysInsideTheFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    fixtures::TempDir outside;
    nfs::create_directories(outside.path() / "dir");
    std::ofstream(outside.path() / "secret") << "x";
    nfs::create_directories(c("Tovrane/sub"));
    std::ofstream(c("Tovrane/sub/own")) << "y";
    nfs::create_directory_symlink(outside.path() / "dir", c("Tovrane/sub/dirlink"));
    nfs::create_symlink(outside.path() / "secret", c("Tovrane/filelink"));
    nfs::create_hard_link(outside.path() / "secret", c("Tovrane/hardlink"));

    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "TOVRANE-HOST\\nobody"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    const auto owner = [](const nfs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_uid;
    };
    EXPECT_EQ(owner(c("Tovrane/sub/own")), nobody);
    EXPECT_EQ(owner(c("Tovrane/sub")), nobody);
    EXPECT_NE(owner(outside.path() / "dir"), nobody);
    EXPECT_NE(owner(outside.path() / "secret"), nobody);
}

TEST_F(ElevateMkdir, MissingGrantLeavesTheCreatedFolder) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--elevate-mkdir", "C:\\NoGrant"},
          std::vector<std::string>{"--elevate-mkdir", "C:\\NoGrant", "--grant"},
          std::vector<std::string>{"--elevate-mkdir", "C:\\NoGrant", "--grant", ""},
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
