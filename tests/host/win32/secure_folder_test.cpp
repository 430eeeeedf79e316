// What only the Windows backend's folder creation does: accounts by SID, and
// the grant through the open handle. The rest is the secure folder contract
// (secure_folder_contract_test.cpp).
#include "host/secure_folder.hpp"

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace sf = host::secure_folder;
namespace kf = host::known_folders;

namespace {

std::string wide_to_utf8(const std::wstring& wide) {
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size, nullptr,
                          nullptr);
    return out;
}

std::wstring utf8_to_wide(const std::string& text) {
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string user_name() {
    wchar_t name[256];
    DWORD size = 256;
    EXPECT_TRUE(::GetUserNameW(name, &size));
    return wide_to_utf8(std::wstring(name, size - 1));
}

// The SID the running process acts as.
std::vector<std::uint8_t> own_sid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(size);
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(), size, &size));
    ::CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

// An account of another machine's domain, made up: a grant needs only its SID.
sf::Account other_account() {
    sf::Account account{"OTHER\\someone", "someone"};
    PSID sid = nullptr;
    EXPECT_TRUE(::ConvertStringSidToSidW(L"S-1-5-21-1111111111-2222222222-3333333333-1001", &sid));
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    account.sid.assign(bytes, bytes + ::GetLengthSid(sid));
    ::LocalFree(sid);
    return account;
}

// Where a known folder is: the system's answer, or where Windows makes it
// below `parent` when the system does not know the folder (Wine knows only
// part of the catalogue).
std::string known_folder(kf::Id id, kf::Id parent, const char* below) {
    if (auto lookup = kf::path(id); lookup.ok())
        return lookup.path;
    return host::winpath::join(kf::path(parent).path, below);
}

}  // namespace

// The profile's and the public profile's known folders, and every user's and
// the programs' shared ones, as the system names them, are the one list's
// too: each refused itself, by name and by what it is, while a new folder
// inside it is made.
TEST(Win32SecureFolder, KnownFoldersOfBothProfilesAreRefusedThemselvesOnly) {
    const std::string me = user_name();
    struct Case {
        std::string folder;
        const char* label;
        bool users = true;  // a folder of a profile, not of the machine
    } const table[] = {
        {kf::path(kf::Id::Pictures).path, "the Pictures folder"},
        {kf::path(kf::Id::Music).path, "the Music folder"},
        {kf::path(kf::Id::Videos).path, "the Videos folder"},
        {kf::path(kf::Id::Desktop).path, "the Desktop folder"},
        {kf::path(kf::Id::PublicDocuments).path, "the public Documents folder"},
        {kf::path(kf::Id::PublicPictures).path, "the public Pictures folder"},
        // The rest of the catalogue: where per-user programs install, the
        // folders the shell keeps for the user and for every user.
        {known_folder(kf::Id::UserProgramFiles, kf::Id::LocalAppData, "Programs"),
         "the user's Programs folder"},
        {known_folder(kf::Id::CameraRoll, kf::Id::Pictures, "Camera Roll"), "the Camera Roll folder"},
        {known_folder(kf::Id::SavedPictures, kf::Id::Pictures, "Saved Pictures"),
         "the Saved Pictures folder"},
        {known_folder(kf::Id::Screenshots, kf::Id::Pictures, "Screenshots"), "the Screenshots folder"},
        {kf::path(kf::Id::Recent).path, "the Recent Items folder"},
        {kf::path(kf::Id::Cookies).path, "the Cookies folder"},
        {kf::path(kf::Id::History).path, "the History folder"},
        {kf::path(kf::Id::InternetCache).path, "the Temporary Internet Files folder"},
        {kf::path(kf::Id::NetHood).path, "the Network Shortcuts folder"},
        {kf::path(kf::Id::PrintHood).path, "the Printer Shortcuts folder"},
        {known_folder(kf::Id::Libraries, kf::Id::RoamingAppData, "Microsoft\\Windows\\Libraries"),
         "the Libraries folder"},
        {known_folder(kf::Id::QuickLaunch, kf::Id::RoamingAppData,
                      "Microsoft\\Internet Explorer\\Quick Launch"),
         "the Quick Launch folder"},
        {known_folder(kf::Id::PublicUserTiles, kf::Id::Public, "AccountPictures"),
         "the public Account Pictures folder"},
        {kf::path(kf::Id::PublicLibraries).path, "the public Libraries folder"},
        {kf::path(kf::Id::CommonTemplates).path, "the common Templates folder", false},
        {kf::path(kf::Id::ProgramFilesCommon).path, "Common Files", false},
    };
    const auto folders = sf::protected_folders();
    for (const auto& [folder, label, users] : table) {
        ASSERT_TRUE(host::winpath::is_absolute(folder)) << label;
        const auto by_name = sf::match_by_name(folder, folders);
        EXPECT_EQ(by_name.clash, sf::Clash::Is) << folder;
        EXPECT_EQ(by_name.what.label, label) << folder;
        EXPECT_EQ(by_name.what.is_users_folder, users) << folder;
        // By what it is, where the folder is a real one reached without a
        // link (a prefix may link the user's folders to the Linux home, which
        // no test writes into; the public profile's are real folders).
        const auto real = host::fs::real_path(folder);
        if (host::fs::type_of(folder, false) != host::fs::FileType::Directory || !real ||
            !host::winpath::same_path(*real, folder, host::winpath::Spelling::Resolved))
            continue;
        // In another letter case, so only what the folder is can tell.
        std::string spelled = folder;
        for (auto& c : spelled) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_EQ(sf::create(spelled).clash, sf::Clash::Is) << spelled;
        const std::string inside = host::winpath::join(folder, "tovrane-test-inside");
        // The public profile is another user's: inside it only without an account.
        auto made = sf::create(inside, std::string(label).find("public") == std::string::npos
                                           ? std::optional<std::string_view>(me)
                                           : std::nullopt);
        EXPECT_EQ(made.clash, sf::Clash::None) << inside;
        made.folder = sf::Folder();
        host::fs::remove_tree(inside);
    }
}

// The account found is the system's: the SID the running process acts as.
TEST(Win32SecureFolder, AnAccountCarriesTheSystemsSid) {
    const auto mine = sf::find_account(user_name());
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->sid, own_sid());
}

// Wine keeps no access-control lists (its files' security is derived from
// their Unix permissions, and a DACL set is not stored), so the entries a
// grant adds cannot be read back here; what Wine does check is the handle:
// its rights, and the folder it is open on.
TEST(Win32SecureFolder, GrantGoesThroughTheOpenFolder) {
    fixtures::TempFolder dir;
    const std::string target = dir / "Tovrane";
    host::fs::create_dirs(target + "\\bin");
    host::fs::write_file(target + "\\bin\\tool.exe", "MZ");
    host::fs::write_file(target + "\\config.json", "{}");
    // A second name of a file elsewhere: left alone by the walk.
    host::fs::write_file(dir / "elsewhere.txt", "x");
    ASSERT_TRUE(::CreateHardLinkW(utf8_to_wide(target + "\\linked.txt").c_str(),
                                  utf8_to_wide(dir / "elsewhere.txt").c_str(), nullptr));

    auto outcome = sf::create(target);
    ASSERT_EQ(outcome.clash, sf::Clash::None);
    EXPECT_FALSE(outcome.created);
    ASSERT_TRUE(outcome.folder.is_open());
    // While it is held the folder cannot be renamed away: the grant reaches the folder checked.
    EXPECT_FALSE(::MoveFileW(utf8_to_wide(target).c_str(), utf8_to_wide(dir / "moved").c_str()));
    EXPECT_TRUE(host::fs::is_dir(target));

    std::vector<std::string> names;
    for (const auto& entry : sf::entries(outcome.folder))
        names.push_back(entry.name + (entry.is_file ? " file" : " folder"));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bin folder", "config.json file", "linked.txt file"}));

    const auto account = other_account();
    EXPECT_NO_THROW(sf::grant(outcome.folder, account, /*tree=*/true));
    EXPECT_NO_THROW(sf::grant(outcome.folder, account, /*tree=*/false));
    // A fresh folder is created, reported as such, and granted too.
    auto fresh = sf::create(dir / "Fresh\\Inner");
    ASSERT_EQ(fresh.clash, sf::Clash::None);
    EXPECT_TRUE(fresh.created);
    EXPECT_TRUE(sf::entries(fresh.folder).empty());
    EXPECT_NO_THROW(sf::grant(fresh.folder, account, /*tree=*/true));

    // A handle without the right to change the folder's security is refused
    // by the system: the grant asks nothing of the folder's name.
    sf::Folder read_only(reinterpret_cast<std::intptr_t>(::CreateFileW(
        utf8_to_wide(target).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)));
    ASSERT_TRUE(read_only.is_open());
    try {
        sf::grant(read_only, account, false);
        ADD_FAILURE() << "granted through a handle without WRITE_DAC";
    } catch (const host::OsError& e) {
        EXPECT_EQ(e.kind(), host::ErrorKind::AccessDenied) << e.what();
    }
    EXPECT_THROW(sf::grant(sf::Folder(), account, false), host::OsError);
    sf::Account broken = account;
    broken.sid.assign(3, 0);
    EXPECT_THROW(sf::grant(outcome.folder, broken, false), host::OsError);
}

namespace {

struct AccessEntry {
    std::vector<std::uint8_t> sid;
    ACCESS_MASK mask;
    BYTE flags;
    bool operator<(const AccessEntry& o) const { return sid < o.sid; }
    bool operator==(const AccessEntry&) const = default;
};

void PrintTo(const AccessEntry& entry, std::ostream* out) {
    LPWSTR text = nullptr;
    std::string sid = "?";
    if (::ConvertSidToStringSidW(const_cast<std::uint8_t*>(entry.sid.data()), &text)) {
        sid = wide_to_utf8(text);
        ::LocalFree(text);
    }
    *out << sid << " mask 0x" << std::hex << entry.mask << " flags 0x" << static_cast<int>(entry.flags)
         << std::dec;
}

// Wine answers the security calls but keeps no list a program sets: it
// reads back one made from the Linux file's mode.
bool system_keeps_access_lists() {
    return !::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
}

std::vector<std::uint8_t> well_known(WELL_KNOWN_SID_TYPE type) {
    std::vector<std::uint8_t> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

// The folder's access list as the system reads it back, and whether it is
// cut off from its parent's.
std::vector<AccessEntry> access_list(const std::string& path, bool& protected_list) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD status =
        ::GetNamedSecurityInfoW(utf8_to_wide(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, &dacl, nullptr, &descriptor);
    EXPECT_EQ(status, static_cast<DWORD>(ERROR_SUCCESS)) << path;
    std::vector<AccessEntry> out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    protected_list = descriptor && ::GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                     (control & SE_DACL_PROTECTED);
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace))
            continue;
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE) << path;
        const auto sid = reinterpret_cast<PSID>(const_cast<DWORD*>(&allowed->SidStart));
        const auto* bytes = static_cast<const std::uint8_t*>(sid);
        out.push_back({{bytes, bytes + ::GetLengthSid(sid)}, allowed->Mask, allowed->Header.AceFlags});
    }
    ::LocalFree(descriptor);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// A folder made for an account, protected, or granted holds one list: full
// control for the account, the administrators and SYSTEM, inherited inside,
// cut off from the parent's (below a drive root the parent gives
// "Authenticated Users: Modify" to everything made inside). Under Wine the
// calls are made and must succeed, but the list read back is Wine's own, so
// what it holds is checked only where the system keeps it.
TEST(Win32SecureFolder, MadeProtectedAndGrantedFoldersHoldOnlyTheirAccountsAdministratorsAndSystem) {
    const bool kept = system_keeps_access_lists();
    fixtures::TempFolder dir;
    const auto account = other_account();
    const auto mine = sf::this_account();
    EXPECT_EQ(mine.sid, own_sid());
    const auto holds_only = [kept](const std::string& path, const sf::Account& who, BYTE flags) {
        bool cut_off = false;
        const auto list = access_list(path, cut_off);
        if (!kept)
            return;
        std::vector<AccessEntry> expected;
        for (const auto& sid :
             {who.sid, well_known(WinBuiltinAdministratorsSid), well_known(WinLocalSystemSid)})
            expected.push_back({sid, FILE_ALL_ACCESS, flags});
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(list, expected) << path;
        EXPECT_TRUE(cut_off) << path;
    };
    constexpr BYTE kInherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

    auto made = sf::create(dir / "Made\\Tovrane", std::nullopt, &mine);
    ASSERT_EQ(made.clash, sf::Clash::None);
    holds_only(dir / "Made\\Tovrane", mine, kInherited);
    EXPECT_TRUE(sf::owned_by_trusted(made.folder));

    host::fs::create_dirs(dir / "Existing");
    auto existing = sf::create(dir / "Existing");
    ASSERT_EQ(existing.clash, sf::Clash::None);
    sf::protect(existing.folder, mine);
    holds_only(dir / "Existing", mine, kInherited);

    // The grant sets the list in place of the one the folder had, and on
    // everything inside (a file's without inheritance).
    host::fs::create_dirs(dir / "Granted\\bin");
    host::fs::write_file(dir / "Granted\\bin\\tool.exe", "MZ");
    auto granted = sf::create(dir / "Granted");
    sf::protect(granted.folder, mine);
    sf::grant(granted.folder, account, true);
    holds_only(dir / "Granted", account, kInherited);
    holds_only(dir / "Granted\\bin", account, kInherited);
    holds_only(dir / "Granted\\bin\\tool.exe", account, 0);
}
