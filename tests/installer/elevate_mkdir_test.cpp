/*
 * Checks the installer mode that creates one folder with raised rights and hands it to the account
 * named after --grant. The path rules are tried directly through validate_elevated_dir, with
 * tables that pair a path with its refusal text. The ElevateMkdir cases run the real executable in
 * an emulated host and compare exit code and error text, then owners, modes and folders on disk,
 * which covers what a name alone cannot tell: links, aliases and swaps. A path that breaks several
 * rules reports the first one checked, so the expected texts also pin the order of the checks.
 * Handing a folder to a different account needs root, and the cases that depend on it are skipped
 * otherwise.
 */
#include "installer/elevate/elevate_mkdir.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/native.hpp"
#include "host/scoped_var.hpp"
#include "installer/model/logging.hpp"
#include "installer_exe.hpp"

namespace {

namespace nfs = std::filesystem;
using installer::validate_elevated_dir;
using installer_test::run_installer;

// Uses the effective uid, the one that owns the files this process and the installer it starts
// create. That uid needs an entry in the account database, as the result of getpwuid is used
// unchecked.
std::string me() {
    return getpwuid(geteuid())->pw_name;
}

// The refusal texts exactly as validate_elevated_dir returns them; nullopt means the path is
// accepted. The executable prints the same words after "elevate-mkdir: ", so a changed wording has
// to be changed in the process cases below as well.
const std::optional<std::string> kAbsolute = "path must be absolute";
const std::optional<std::string> kDots = "path must not contain . or ..";
const std::optional<std::string> kRoot = "refusing a drive root";
const std::optional<std::string> kWindows = "refusing a path inside the Windows folder";
const std::optional<std::string> kSystem = "refusing a system folder";
const std::optional<std::string> kHolds = "refusing a folder that holds a system folder";
const std::optional<std::string> kOk = std::nullopt;

using Table = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The brackets make an empty path, or one that ends in a blank, visible in the failure message.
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
    // Held in a variable because it is checked twice, first with the host's own environment and
    // then with the profile and program variables changed. Equal results show that the environment
    // cannot shorten the list.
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
    // Variables pointing elsewhere, or gone, take nothing away; what they
    // name is refused as well (the one list holds the environment's
    // spellings beside the system's).
    host::env::ScopedVar profile("USERPROFILE", "D:\\Home\\people\\me");
    host::env::ScopedVar program_files("ProgramFiles", "E:\\Apps\\Programs");
    // nullopt removes the variable; C:\ProgramData must still be refused in the second run.
    host::env::ScopedVar program_data("ProgramData", std::nullopt);
    check(table);
    check({{"D:\\Home\\people\\me", kSystem},
           {"E:\\Apps\\Programs", kSystem},
           {"D:\\Home\\people\\me\\Tovrane", kOk},
           {"E:\\Apps\\Programs\\Tovrane", kOk}});
}

// These two differ by direction. A known folder itself gets the first text (AppData\Roaming); a
// parent that has one somewhere below it gets the second (AppData).
const std::optional<std::string> kUsersFolder = "refusing a known folder of a profile";
const std::optional<std::string> kHoldsUsersFolder =
    "refusing a folder that holds a known folder of a profile";
const std::optional<std::string> kDeviceName = "refusing a device name";

// The user's and the public profile's known folders are the one list's too:
// never created nor granted as themselves (the install folder is never one
// of them), while a folder inside the user's own is the user's to have.
TEST(ValidateElevatedDir, RefusesTheKnownFoldersOfAProfile) {
    fixtures::TempHost host;
    host::env::ScopedVar public_var("PUBLIC", "D:\\Shared");
    const std::string mine = "C:\\users\\" + me();
    // Only the known folder itself is closed, not what lies in it: Pictures is refused and
    // Pictures\Tovrane accepted. Pictures\Screenshots is refused nevertheless, because it is a
    // known folder in its own right. The same holds for AppData\Local\Programs, under which
    // AppData\Local\Programs\Tovrane remains possible.
    check({
        {mine + "\\Pictures", kUsersFolder},
        {mine + "\\MUSIC\\", kUsersFolder},
        {mine + "\\Videos", kUsersFolder},
        {mine + "\\Desktop", kUsersFolder},
        {mine + "\\Saved Games", kUsersFolder},
        {mine + "\\AppData\\Roaming", kUsersFolder},
        {mine + "\\AppData", kHoldsUsersFolder},
        {"C:\\users\\Public\\Documents", kUsersFolder},
        {"D:\\Shared\\Pictures", kUsersFolder},
        {"D:\\Shared", kSystem},
        {mine + "\\AppData\\Local\\Programs", kUsersFolder},
        {mine + "\\Pictures\\Screenshots", kUsersFolder},
        {mine + "\\AppData\\Roaming\\Microsoft\\Windows\\Recent", kUsersFolder},
        {mine + "\\AppData\\Local\\Microsoft", kHoldsUsersFolder},
        {"D:\\Shared\\AccountPictures", kUsersFolder},
        {"C:\\ProgramData\\Microsoft\\Windows\\Templates", kSystem},
        {"C:\\Program Files\\Common Files", kSystem},
        {mine + "\\Pictures\\Tovrane", kOk},
        {mine + "\\AppData\\Local\\Programs\\Tovrane", kOk},
        {"D:\\Shared\\Pictures\\Tovrane", kOk},
    });
    // With an account named, the public profile is another user's.
    EXPECT_EQ(validate_elevated_dir("C:\\users\\Public\\Documents\\Tovrane", me()),
              "refusing a path inside another user's profile");
}

// A name Windows opens as a device is refused with the other shape checks,
// before anything is created: in any case, with an extension, anywhere.
TEST(ValidateElevatedDir, RefusesDeviceNames) {
    fixtures::TempHost host;
    // The part before the first dot decides, in any case: nul.txt and Aux.tar.gz are devices,
    // while my.con is not, as its stem is "my". The stem must match in full, so CONSOLE and
    // nul-data pass. After COM or LPT a single digit counts, with the superscript one (U+00B9)
    // among them; COM0 and COM10 are ordinary names.
    check({
        {"C:\\Tovrane\\CON", kDeviceName},
        {"C:\\Tov13\\conin$", kDeviceName},
        {"C:\\Tovrane\\CONOUT$\\x", kDeviceName},
        {"C:\\Tovrane\\nul.txt", kDeviceName},
        {"C:\\Tovrane\\Aux.tar.gz", kDeviceName},
        {"C:\\Tovrane\\prn", kDeviceName},
        {"C:\\com1\\Tovrane", kDeviceName},
        {"C:\\Tovrane\\LPT9", kDeviceName},
        {"C:\\Tovrane\\lpt\u00B9", kDeviceName},
        {"\\\\?\\C:\\Tovrane\\CON", kDeviceName},
        {"C:\\Tovrane\\COM0", kOk},
        {"C:\\Tovrane\\COM10", kOk},
        {"C:\\Tovrane\\CONSOLE", kOk},
        {"C:\\Tovrane\\nul-data", kOk},
        {"C:\\Tovrane\\my.con", kOk},
    });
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
        // The trailing separators are dropped before comparing, so this protects D:\OS\Win. D:\OS
        // is then refused because it holds that folder, and D:\OS\Windows passes because names are
        // compared whole. The host's own C:\Windows stays refused beside it.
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
    // Two methods meet in this table. Doubled or mixed separators, "." parts and the \\?\C: and
    // \\.\C: prefixes are reduced first, and the result is compared with the protected folders.
    // Spellings whose target the text does not settle are refused for their shape alone: a final
    // dot or blank, a short name, a colon, a volume path. That is why even C:\Tovrane\Data. is
    // turned down. A share on this machine is refused under each of its names, TOVRANE-HOST
    // included.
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

// Gives the index of the first exact --grant, counted from the program name at 0, whether it
// stands before or after --elevate-mkdir. Other case, "--grant=u" and a single dash do not match.
// An argument at the very end is found too, so the caller has to check that a value follows.
TEST(FindGrantArg, FirstAnywhere) {
    using V = std::vector<std::string>;
    EXPECT_EQ(installer::find_grant_arg(V{"p", "--elevate-mkdir", "C:\\x", "--grant", "u", "--grant", "v"}),
              3u);
    EXPECT_EQ(installer::find_grant_arg(V{"p", "--grant", "u", "--elevate-mkdir", "C:\\x"}), 1u);
    EXPECT_EQ(installer::find_grant_arg(V{"--grant"}), 0u);
    EXPECT_EQ(installer::find_grant_arg(V{"p", "--GRANT", "u", "--grant=u", "-grant"}), std::nullopt);
}

// ---- the mode, run as the real executable ----------------------------------

uid_t owner_of(const nfs::path& p) {
    // lstat looks at the entry itself: for a link it reports the link's owner and not that of the
    // folder behind it, which matters where links are part of the case.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_uid;
}

// The mask drops the file type and keeps the permissions with setuid, setgid and sticky. A
// comparison with 0755 therefore also requires those three bits to be clear.
mode_t mode_of(const nfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Gives each case an emulated host and a log file with known content, and compares that content
// once more when the case is over. A case therefore fails on any log output of the executable,
// even if all its own expectations hold.
class ElevateMkdir : public ::testing::Test {
  protected:
    // Runs after the members are built, so the log path already leads into the emulated host.
    ElevateMkdir() {
        nfs::create_directories(log_file().parent_path());
        std::ofstream(log_file()) << "earlier\n";
    }
    ~ElevateMkdir() override {
        // The mode never logs, whatever the filter says.
        std::ifstream in(log_file());
        // The destructor body runs before host_ is destroyed, so the file can still be read. A
        // line added to it and a file emptied or replaced would both show up as a difference.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier\n");
    }

    nfs::path log_file() const { return host::to_native(installer::log_file_path()); }
    // Takes a path with forward slashes below drive C:. Linux names are case-sensitive, so the
    // Windows folder has to be given as "windows", the way it is spelled on disk.
    nfs::path c(const std::string& rel) const { return host_.drive_c() / rel; }

    // A program in the emulated system folder under icacls' name that leaves
    // a mark when it runs: the grant is the mode's own, never icacls by path.
    void marking_icacls(const std::string& system_root = "windows") {
        const auto path = c(system_root + "/System32/icacls.exe");
        nfs::create_directories(path.parent_path());
        // The script ends with 0, so a mode that did start it would carry on as after a successful
        // grant, and only the mark would give it away.
        std::ofstream(path) << "#!/bin/sh\ntouch '" << c("icacls-ran").string() << "'\nexit 0\n";
        ::chmod(path.c_str(), 0755);
    }
    bool icacls_ran() const { return nfs::exists(c("icacls-ran")); }
    // Looks at the top level only and stops at the first name other than users and windows. That
    // is enough to catch a folder, or one of its parents, that was created in spite of a refusal.
    bool drive_c_holds_only_what_the_test_made() const {
        for (const auto& e : nfs::directory_iterator(host_.drive_c())) {
            if (e.path().filename() != "users" && e.path().filename() != "windows")
                return false;
        }
        return true;
    }

    fixtures::TempHost host_;
    // With the filter this wide, an unchanged log file means that nothing was logged, not that
    // lines were filtered out. As a member it stays set for the whole case.
    host::env::ScopedVar log_{"TOVRANE_LOG", "trace"};
};

// The "." part vanishes on the way, so C:\Tovrane\.\Data ends up as Tovrane/Data, with the parent
// created too. Success prints nothing on either stream.
TEST_F(ElevateMkdir, CreatesTheFolderAndGrantsItWithoutStartingIcacls) {
    marking_icacls();
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane\\.\\Data", "--grant", me()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_EQ(out.err, "");
    EXPECT_EQ(out.out, "");
    EXPECT_TRUE(nfs::is_directory(c("Tovrane/Data")));
    EXPECT_EQ(owner_of(c("Tovrane/Data")), geteuid());
    EXPECT_FALSE(icacls_ran());
}

TEST_F(ElevateMkdir, GrantsTheAccountANewFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    // TOVRANE-HOST is the name of the emulated machine, so the qualified form resolves to the
    // local account nobody.
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "TOVRANE-HOST\\nobody"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    struct stat st {};
    ASSERT_EQ(::stat(c("Tovrane").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, getpwnam("nobody")->pw_uid);
    // Masked to the owner's bits: the new owner must be able to read, write and enter the folder,
    // whatever group and others may do.
    EXPECT_EQ(st.st_mode & S_IRWXU, static_cast<mode_t>(S_IRWXU));
}

// An existing folder is handed over only when nothing of anyone else is in
// it: empty, or an install of the suite (whose programs the install
// replaces). Another vendor's folder would hand over that vendor's programs.
TEST_F(ElevateMkdir, ExistingFoldersOnlyWhenEmptyOrAnInstallOfTheSuite) {
    // Only root can give files to someone else. Without it the account is the caller, so the
    // grants still run, and the owners before and after are the same.
    const std::string account = geteuid() == 0 ? "nobody" : me();
    const uid_t to = getpwnam(account.c_str())->pw_uid;
    const uid_t before = geteuid();
    nfs::create_directories(c("Program Files/OtherVendor/bin"));
    std::ofstream(c("Program Files/OtherVendor/bin/service.exe")) << "x";
    nfs::create_directories(c("Program Files/OnlyAFolder/empty"));
    nfs::create_directories(c("Program Files/Empty"));
    nfs::create_directories(c("Program Files/Tovrane/locales"));
    // Upper case here, while the refused folder below has the lower-case spelling: the suite's
    // program is recognised without regard to case, as Windows would treat the name.
    std::ofstream(c("Program Files/Tovrane/TOVRANE-CORE.EXE")) << "x";
    std::ofstream(c("Program Files/Tovrane/locales/en.json")) << "{}";
    nfs::create_directories(c("Program Files/Fake"));
    nfs::create_directory(c("Program Files/Fake/tovrane-core.exe"));  // a folder is no program

    // OnlyAFolder contains no file at all, merely an empty subfolder, and is refused too: one
    // entry of any kind makes a folder count as not empty. Fake shows that the program's name has
    // to belong to a file.
    for (const char* refused : {"OtherVendor", "OnlyAFolder", "Fake"}) {
        const auto out = run_installer(
            {"--elevate-mkdir", std::string("C:\\Program Files\\") + refused, "--grant", account});
        EXPECT_EQ(out.exit_code, 1) << refused;
        EXPECT_EQ(out.err,
                  "elevate-mkdir: refusing a folder that is not empty and holds no Tovrane install\n")
            << refused;
    }
    EXPECT_EQ(owner_of(c("Program Files/OtherVendor")), before);
    EXPECT_EQ(owner_of(c("Program Files/OtherVendor/bin/service.exe")), before);

    for (const char* granted : {"Empty", "Tovrane"}) {
        const auto out = run_installer(
            {"--elevate-mkdir", std::string("C:\\Program Files\\") + granted, "--grant", account});
        EXPECT_EQ(out.exit_code, 0) << granted << out.err;
        EXPECT_EQ(owner_of(c(std::string("Program Files/") + granted)), to) << granted;
    }
    // For an existing install the grant reaches down through the subfolders, here to a file in
    // locales.
    EXPECT_EQ(owner_of(c("Program Files/Tovrane/locales/en.json")), to);
}

// What the administrator approves is creating one folder for the account:
// never one whose content runs at anybody's log-on, nor one in another
// user's profile.
TEST_F(ElevateMkdir, AutostartFoldersAndOtherProfilesAreRefused) {
    const std::string startup_common = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp";
    const std::string startup_alice =
        "C:\\users\\alice\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    const std::string startup_mine =
        "C:\\users\\" + me() + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
    struct Case {
        std::string folder;
        std::string err;
    };
    // Alice's Startup folder breaks both rules and is reported as another user's profile, so that
    // check comes first; the autostart text appears for the common folder and for the account's
    // own. The public profile counts as another user's whenever an account is named.
    const Case table[] = {
        {startup_common, "elevate-mkdir: refusing a path inside an autostart folder\n"},
        {startup_common + "\\Tovrane", "elevate-mkdir: refusing a path inside an autostart folder\n"},
        {startup_mine, "elevate-mkdir: refusing a path inside an autostart folder\n"},
        {startup_alice, "elevate-mkdir: refusing a path inside another user's profile\n"},
        {"C:\\users\\alice\\Games\\Tovrane",
         "elevate-mkdir: refusing a path inside another user's profile\n"},
        {"C:\\users\\Public\\Tovrane", "elevate-mkdir: refusing a path inside another user's profile\n"},
    };
    for (const auto& [folder, err] : table) {
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", "TOVRANE-HOST\\" + me()});
        EXPECT_EQ(out.exit_code, 1) << folder;
        EXPECT_EQ(out.err, err) << folder;
    }
    // A refusal comes before the first mkdir, so not even a parent of the wanted folder may be
    // left behind.
    EXPECT_FALSE(nfs::exists(c("ProgramData/Microsoft")));
    EXPECT_FALSE(nfs::exists(c("users/alice")));
    EXPECT_FALSE(nfs::exists(c("users/Public")));

    // The account's own profile is its own.
    const auto out = run_installer({"--elevate-mkdir", "C:\\users\\" + me() + "\\Games", "--grant", me()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
}

// A folder is made only for an account that can have it.
TEST_F(ElevateMkdir, TheAccountIsCheckedBeforeAnythingIsCreated) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first four rows all end without a user: no --grant, nothing after it, an empty value,
    // and the wrong case. The last two name a user but cannot be resolved. ELSEWHERE is not this
    // machine, so an account that exists locally is still unknown under that prefix, and the
    // message repeats the name as it was given.
    const Case table[] = {
        {{"--elevate-mkdir", "C:\\NoGrant"}, "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", "C:\\NoGrant", "--grant"}, "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", "C:\\NoGrant", "--grant", ""}, "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", "C:\\NoGrant", "--GRANT", "u"}, "elevate-mkdir: missing --grant user\n"},
        {{"--elevate-mkdir", "C:\\NoGrant", "--grant", "TOVRANE-HOST\\no-such-user-xyz"},
         "elevate-mkdir: unknown account: TOVRANE-HOST\\no-such-user-xyz\n"},
        {{"--elevate-mkdir", "C:\\NoGrant", "--grant", "ELSEWHERE\\" + me()},
         "elevate-mkdir: unknown account: ELSEWHERE\\" + me() + "\n"},
    };
    for (const auto& [args, err] : table) {
        const auto out = run_installer(args);
        EXPECT_EQ(out.exit_code, 1) << err;
        EXPECT_EQ(out.err, err);
    }
    EXPECT_FALSE(nfs::exists(c("NoGrant")));
}

// Characters no Windows name holds never reach the file system: the part
// before a NUL or a line break would be another folder than the one approved.
TEST_F(ElevateMkdir, CharactersWindowsForbidsInNamesAreRefused) {
    struct Case {
        std::string folder;
        std::string err;
    };
    // Control characters are reported by code point in four hex digits, since printing them raw
    // would break the message; printable ones appear in quotes. In the third row the double quote
    // is what gets reported, while the & behind it is a legal character in names.
    const Case table[] = {
        {"C:\\Games\\a\nb",
         "elevate-mkdir: refusing a path with the character U+000A that Windows forbids in names\n"},
        {"C:\\Games\\a\x01",
         "elevate-mkdir: refusing a path with the character U+0001 that Windows forbids in names\n"},
        {"C:\\Games\\x\\inj\" & rd \"canary",
         "elevate-mkdir: refusing a path with the character '\"' that Windows forbids in names\n"},
        {"C:\\Games\\a|b",
         "elevate-mkdir: refusing a path with the character '|' that Windows forbids in names\n"},
        {"C:\\Games\\a*",
         "elevate-mkdir: refusing a path with the character '*' that Windows forbids in names\n"},
    };
    for (const auto& [folder, err] : table) {
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", me()});
        EXPECT_EQ(out.exit_code, 1) << folder;
        EXPECT_EQ(out.err, err) << folder;
    }
    // C:\Games must not exist either, although nothing is wrong with that part of the path.
    EXPECT_TRUE(drive_c_holds_only_what_the_test_made());
}

// The grant goes to the folder that was checked. A child swaps the folder on
// the path with a link to another folder as fast as it can, while the mode
// runs again and again: the other folder is never handed over.
TEST_F(ElevateMkdir, ASwapOnThePathNeverSteersTheGrant) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    // Lies outside the emulated drive and belongs to root. Its owner is the measure of this case:
    // if it ever becomes nobody, a grant has followed the link.
    fixtures::TempDir canary;
    nfs::create_directories(canary.path() / "target");
    nfs::create_directories(c("race/a"));
    // race/a starts as a real folder and race/b as the link. Each exchange turns the two round, so
    // C:\race\a\target means the folder in race/a at one moment and canary/target at the next.
    nfs::create_directory_symlink(canary.path(), c("race/b"));
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    // Made before the fork: the child only swaps.
    const std::string a = c("race/a").string(), b = c("race/b").string();

    // Ended and reaped on every way out of the test.
    struct Swapper {
        pid_t pid;
        // The kill comes first so that waitpid cannot block for long. The test for a positive pid
        // is essential: kill with 0 would hit the whole process group and with -1, the result of a
        // failed fork, every process this user may signal. The same object exists in the child,
        // where pid is 0.
        ~Swapper() {
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } swapper{::fork()};
    ASSERT_GE(swapper.pid, 0);
    // The child must never return into the test. It leaves through _exit, which runs no
    // destructors, so the temporary folders and the log check stay with the parent.
    if (swapper.pid == 0) {
        // RENAME_EXCHANGE swaps both names in one atomic step, so neither path is ever absent in
        // between. The loop has an end, so the child finishes by itself even if nobody kills it.
        for (long i = 0; i < 50'000'000; ++i)
            ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
        ::_exit(0);
    }
    int granted = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
        const auto out = run_installer({"--elevate-mkdir", "C:\\race\\a\\target", "--grant", "nobody"});
        // A run may succeed or be refused, depending on what the path led to at that moment, and
        // both are accepted. Only the owners checked below decide.
        granted += out.exit_code == 0;
        // Checked after each run and with ASSERT, so the case stops at the first attempt that went
        // wrong and names it.
        ASSERT_NE(owner_of(canary.path() / "target"), nobody) << "attempt " << attempt;
        ASSERT_NE(owner_of(canary.path()), nobody) << "attempt " << attempt;
    }
    EXPECT_FALSE(nfs::exists(canary.path() / "target" / "target"));
    // Reported and not asserted, because the number of successful runs depends on timing.
    RecordProperty("granted", granted);
}

TEST_F(ElevateMkdir, RefusalsAndMissingArguments) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string grant = me();
    // The argument after --elevate-mkdir is taken as the path whatever it says, so
    // "--elevate-mkdir --grant" complains about a path that is not absolute and not about an
    // absent one. The first row lacks both path and user and reports the path, which is therefore
    // checked first. The rows further down repeat the rules of the direct tables, to show that the
    // executable applies them before it touches the disk.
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
        {{"--elevate-mkdir", "C:\\Tov13\\conin$", "--grant", grant},
         "elevate-mkdir: refusing a device name\n"},
        {{"--elevate-mkdir", "C:\\Tovrane\\CON", "--grant", grant},
         "elevate-mkdir: refusing a device name\n"},
        {{"--elevate-mkdir", "C:\\Tovrane\\nul.txt", "--grant", grant},
         "elevate-mkdir: refusing a device name\n"},
        {{"--elevate-mkdir", "C:\\Tovrane\\Com7\\Data", "--grant", grant},
         "elevate-mkdir: refusing a device name\n"},
        {{"--elevate-mkdir", "C:\\users\\" + grant + "\\Pictures", "--grant", grant},
         "elevate-mkdir: refusing a known folder of a profile\n"},
        {{"--elevate-mkdir", "C:\\users\\" + grant + "\\Music", "--grant", grant},
         "elevate-mkdir: refusing a known folder of a profile\n"},
    };
    for (const auto& [args, err] : table) {
        // SystemRoot is passed to the started process so that it names the same Windows folder as
        // the table does.
        const auto out = run_installer(args, {{"SystemRoot", "C:\\Windows"}});
        EXPECT_EQ(out.exit_code, 1) << err;
        EXPECT_EQ(out.err, err);
        EXPECT_EQ(out.out, "");
    }
    EXPECT_TRUE(drive_c_holds_only_what_the_test_made());  // nothing was created
}

TEST_F(ElevateMkdir, AcceptedBesideTheWindowsFolderButNeverInsideIt) {
    // The name merely begins with the letters of the Windows folder, so it is an ordinary new
    // folder at the root of the drive.
    auto out = run_installer({"--elevate-mkdir", "C:\\WindowsApps", "--grant", me()},
                             {{"SystemRoot", "C:\\Windows"}});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("WindowsApps")));
    // Empty SystemRoot and WINDIR do not open the Windows folder.
    out = run_installer({"--elevate-mkdir", "C:\\Windows\\Tovrane", "--grant", me()},
                        {{"SystemRoot", ""}, {"WINDIR", ""}});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "elevate-mkdir: refusing a path inside the Windows folder\n");
    // Looked up as "windows", the spelling on disk; a lookup with a capital W would miss a folder
    // created there.
    EXPECT_FALSE(nfs::exists(c("windows/Tovrane")));
}

// Other names of the emulated drive and its folders: Z: is the Linux root,
// so the prefix and its drive have Z: paths no name check can know. The
// folder reached is compared by what it is.
TEST_F(ElevateMkdir, AliasesOfProtectedFoldersAreRefusedByWhatTheyAre) {
    // The comparison is made against folders that exist, so the Windows folder has to be on disk
    // before the table is run.
    nfs::create_directories(c("windows/System32"));
    // Builds the second name of drive C: from its Linux path: /tmp/h/c becomes Z:\tmp\h\c once the
    // slashes are replaced.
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
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", me()});
        EXPECT_EQ(out.exit_code, 1) << folder;
        EXPECT_EQ(out.err, err) << folder;
    }
    EXPECT_TRUE(drive_c_holds_only_what_the_test_made());
    EXPECT_FALSE(nfs::exists(c("windows/Evil")));
    // Z: reaches the real file system of the machine running the tests, so this looks at the
    // actual /etc and not at a folder of the emulated host.
    EXPECT_FALSE(nfs::exists("/etc/Evil"));

    // An ordinary folder reached through Z: is fine.
    const auto out = run_installer({"--elevate-mkdir", drive + "\\Tovrane", "--grant", me()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("Tovrane")));
}

// A link the user made on the way (C:\users\me\link -> elsewhere) is not
// followed: nothing is created behind it and nothing granted.
TEST_F(ElevateMkdir, ALinkOnThePathIsRefusedBeforeAnythingIsCreated) {
    fixtures::TempDir outside;
    nfs::create_directories(c("users/" + me()));
    nfs::create_directory_symlink(outside.path(), c("users/" + me() + "/link"));
    // This link stays inside the drive and leads to a protected folder. The refusal still names
    // the link and not the Windows folder, so the walk along the path stops at the link before its
    // target is judged.
    nfs::create_directory_symlink(c("windows"), c("winlink"));
    // Covers a new folder behind a link, a link as the last part of the path, and a link to a
    // protected folder; all three must give the same text.
    for (const std::string& folder : std::vector<std::string>{
             "C:\\users\\" + me() + "\\link\\newdir", "C:\\users\\" + me() + "\\link", "C:\\winlink\\Evil"}) {
        const auto out = run_installer({"--elevate-mkdir", folder, "--grant", me()});
        EXPECT_EQ(out.exit_code, 1) << folder;
        EXPECT_EQ(out.err, "elevate-mkdir: refusing a path through a link or reparse point\n") << folder;
    }
    EXPECT_TRUE(nfs::is_empty(outside.path()));
    EXPECT_FALSE(nfs::exists(c("windows/Evil")));
}

// The recursive grant of an install folder never leaves it: not through a
// link inside it, and not through a second name of a file elsewhere.
TEST_F(ElevateMkdir, TheRecursiveGrantStaysInsideTheFolder) {
    if (geteuid() != 0)
        GTEST_SKIP() << "handing a folder to another account needs root";
    fixtures::TempDir outside;
    nfs::create_directories(outside.path() / "dir");
    std::ofstream(outside.path() / "secret") << "x";
    nfs::create_directories(c("Tovrane/sub"));
    // Makes the folder count as an install of the suite. Without this file it would be refused as
    // not empty, and the recursive grant would never start.
    std::ofstream(c("Tovrane/tovrane-core.exe")) << "x";
    std::ofstream(c("Tovrane/sub/own")) << "y";
    nfs::create_directory_symlink(outside.path() / "dir", c("Tovrane/sub/dirlink"));
    nfs::create_symlink(outside.path() / "secret", c("Tovrane/filelink"));
    // A hard link is a second name for the same inode, so changing the owner through it would
    // change outside/secret as well. Unlike a symbolic link it looks like an ordinary file, and
    // only its link count tells it apart.
    nfs::create_hard_link(outside.path() / "secret", c("Tovrane/hardlink"));

    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "TOVRANE-HOST\\nobody"});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    // The folder's own content is handed over at both levels, which shows that the links were
    // passed over and did not end the walk.
    EXPECT_EQ(owner_of(c("Tovrane/sub/own")), nobody);
    EXPECT_EQ(owner_of(c("Tovrane/sub")), nobody);
    EXPECT_NE(owner_of(outside.path() / "dir"), nobody);
    EXPECT_NE(owner_of(outside.path() / "secret"), nobody);
}

// What the elevated mode hands over is the account's alone: a folder it
// makes, and one it grants, lets no other account write, whatever the umask
// or the folder's mode allowed.
TEST_F(ElevateMkdir, TheGrantedFolderLetsNoOtherAccountWrite) {
    const std::string account = geteuid() == 0 ? "nobody" : me();
    // The started installer inherits the mask. With 0 nothing is taken from the mode it asks for,
    // so the 0755 below must come from the installer itself. The old mask is put back at once, so
    // the files made later in this case are not affected.
    const mode_t old_mask = ::umask(0);
    const auto made = run_installer({"--elevate-mkdir", "C:\\Made\\Tovrane", "--grant", account});
    ::umask(old_mask);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(mode_of(c("Made/Tovrane")), 0755);

    nfs::create_directories(c("Open/locales"));
    std::ofstream(c("Open/tovrane-core.exe")) << "x";
    ::chmod(c("Open").c_str(), 0777);
    ::chmod(c("Open/locales").c_str(), 0777);
    const auto granted = run_installer({"--elevate-mkdir", "C:\\Open", "--grant", account});
    ASSERT_EQ(granted.exit_code, 0) << granted.err;
    // From 0777 the write bits of group and others (022) are taken away, which leaves 0755. The
    // subfolder has to be narrowed too, or others could still change what lies in it.
    EXPECT_EQ(mode_of(c("Open")), 0755);
    EXPECT_EQ(mode_of(c("Open/locales")), 0755);
}

// A folder another account owns stays that account's to change whatever
// list a grant sets: refused, and left as it was. As root, nobody is that
// other account and root the one granted.
TEST_F(ElevateMkdir, AFolderAnotherAccountOwnsIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a folder of another account (nobody) needs root to make";
    const uid_t nobody = getpwnam("nobody")->pw_uid;
    nfs::create_directories(c("Tovrane"));
    // A group of -1 leaves the group as it is; only the owner changes.
    ASSERT_EQ(::chown(c("Tovrane").c_str(), nobody, -1), 0);
    const auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "root"});
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "elevate-mkdir: refusing a folder that belongs to another account\n");
    EXPECT_EQ(owner_of(c("Tovrane")), nobody);
    // Nobody's own folder may be handed to nobody.
    const auto own = run_installer({"--elevate-mkdir", "C:\\Tovrane", "--grant", "nobody"});
    EXPECT_EQ(own.exit_code, 0) << own.err;
}

TEST_F(ElevateMkdir, FolderThatCannotBeCreated) {
    // A plain file where a parent folder is needed. The path passes all checks of its text, so the
    // error comes from the attempt to create the folder.
    std::ofstream(c("file")) << "x";
    const auto out = run_installer({"--elevate-mkdir", "C:\\file\\sub", "--grant", me()});
    EXPECT_EQ(out.exit_code, 1);
    // rfind with position 0 can match only at the very start, which makes this a test for the
    // prefix. The middle of the message is left open, and the check below requires the error
    // number, 20 being ENOTDIR on Linux.
    EXPECT_EQ(out.err.rfind("elevate-mkdir: failed to create dir: ", 0), 0u) << out.err;
    EXPECT_NE(out.err.find("(os error 20)\n"), std::string::npos) << out.err;  // not a folder
}

TEST_F(ElevateMkdir, ArgumentsThatAreNotUtf8AreUsedAsGiven) {
    // The byte 0xff is not valid UTF-8. It has to reach the file system unchanged, as a
    // replacement character would create a folder of another name than the one asked for.
    auto out = run_installer({"--elevate-mkdir", "C:\\Tovrane\\bad\xff", "--grant", me()});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(nfs::is_directory(c("Tovrane/bad\xff")));
    out = run_installer({"--elevate-mkdir", "C:\\Tovrane\\other", "--grant", "u\xfe"});
    EXPECT_EQ(out.exit_code, 1);
    // The three bytes EF BF BD are U+FFFD in UTF-8: in the message the invalid byte is shown as a
    // replacement character, so the error output stays valid text.
    EXPECT_EQ(out.err, "elevate-mkdir: unknown account: u\xEF\xBF\xBD\n");
    EXPECT_FALSE(nfs::exists(c("Tovrane/other")));
}

}  // namespace
