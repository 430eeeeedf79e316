#pragma once
// Creating a folder that another account is then given full control of, by a
// process with rights that account lacks (the elevated folder creation), and
// the one list of the system's folders that neither that creation nor a
// recursive removal may touch. The folder is reached without following links,
// the real folder reached is compared with the system's own folders, and the
// grant goes to that open folder, never to its name again, so that no
// spelling, link, alias, drive mapping or swap of a system folder is created
// or handed over.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::secure_folder {

// How a protected folder is protected.
enum class Reach {
    Itself,   // the folder and every folder that holds it
    Inside,   // also every folder inside it (the Windows folder, autostart folders)
    Members,  // also every folder directly in it (the Users folder: each profile)
              // and, when an account is named, everything inside a profile
              // that is not that account's
};

struct Protected {
    std::string path;   // Windows form
    std::string label;  // how a refusal names it: "the Windows folder", ...
    Reach reach = Reach::Itself;
    bool is_windows_folder = false;
    // One of the user's own folders (a known folder of the profile or of the
    // public profile, the temporary folder), not a folder of the system.
    bool is_users_folder = false;
};

// The one list of folders that no recursive removal may take, no install may
// use as its folder, and the elevated mode neither creates nor grants: the
// Windows folder, both Program Files folders, ProgramData, the Users folder
// and the profile, both autostart folders and the common Start menu, the
// profile's known folders (Desktop, Documents, Downloads, Music, Pictures,
// Videos, Saved Games, Favorites, Contacts, Links, Searches, 3D Objects,
// AppData with its Start menu, SendTo and Templates, and the rest of the
// system's catalogue for the user: the per-user programs folder
// AppData\Local\Programs, Screenshots, Camera Roll, Recent, Cookies, History,
// Network and Printer Shortcuts, Libraries, ..., OneDrive where it is set
// up), the public profile and its known folders, every user's known folders
// in ProgramData, both Common Files folders, and the temporary folder; on
// Linux also the system's own folders (Z:\, Z:\etc, Z:\usr, ...), the host
// prefix and its drives. Each comes from the known-folder service and the
// host's own layout; the environment's spellings (USERPROFILE, PUBLIC,
// APPDATA, LOCALAPPDATA, the OneDrive variables, SystemRoot, WINDIR, the
// Program Files and Common Files variables) are added beside them, so a
// changed variable only adds refusals and never takes one away.
std::vector<Protected> protected_folders();

enum class Clash {
    None,
    LinkOnPath,    // a link or reparse point below the drive or share root
    Is,            // the folder is a protected one (or a profile)
    Inside,        // inside a folder protected with Reach::Inside
    Holds,         // the folder holds a protected one
    OtherProfile,  // inside a profile that is not the account's
};

struct Match {
    Clash clash = Clash::None;
    Protected what;  // the protected folder concerned, unless None or LinkOnPath
};

// How `path`, compared by name as Windows resolves it (winpath's resolved
// comparison key), meets `folders`. With `account_user` (a user name without
// its domain) a path inside a profile other than that user's is OtherProfile;
// without it profiles are protected only as folders. Is and Inside take
// precedence over Holds.
Match match_by_name(std::string_view path, const std::vector<Protected>& folders,
                    std::optional<std::string_view> account_user = std::nullopt);

// An account a folder can be handed to, found before anything is created.
struct Account {
    std::string name;      // as given, "DOMAIN\name" or "name"
    std::string user;      // the name without its domain
    std::uint64_t id = 0;  // Linux: the account's uid
    // Windows: the account's security identifier (SID), as the system stores it
    std::vector<std::uint8_t> sid{};
};

// The local account `name` ("name", ".\name", or "DOMAIN\name" with this
// machine's domain or host name); nothing when the system knows no such
// account.
std::optional<Account> find_account(std::string_view name);

// A folder reached and checked by `create`, held open: the grant goes through
// this handle, so the folder granted is the folder checked whatever happens to
// its name meanwhile.
class Folder {
  public:
    Folder() = default;
    explicit Folder(std::intptr_t handle) : handle_(handle) {}
    Folder(Folder&& other) noexcept : handle_(other.release()) {}
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    bool is_open() const noexcept { return handle_ >= 0; }
    std::intptr_t native() const noexcept { return handle_; }
    std::intptr_t release() noexcept {
        const std::intptr_t h = handle_;
        handle_ = -1;
        return h;
    }

  private:
    // The backend's own: how an open handle is closed.
    static void close_native(std::intptr_t handle) noexcept;

    std::intptr_t handle_ = -1;
};

struct Outcome {
    Clash clash = Clash::None;
    Protected what;        // the protected folder concerned, unless None or LinkOnPath
    Folder folder;         // the folder, open, when clash is None
    bool created = false;  // this call created the folder itself
};

// The account this process runs as (Windows: its token's user; Linux: the
// effective user).
Account this_account();

// Creates `path` and its missing parents. Below the drive or share root each
// name is opened without following links, so a link on the way ends the walk
// before anything behind it is created; before the first missing name is
// created, and again at the end, the real folder (by its identity, not its
// name) is compared with the protected folders (`account_user` as in
// match_by_name). An outcome other than None means nothing of the path beyond
// the existing part was created, or the folder must not be granted. Failures
// of the system throw host::OsError.
// With `protect_for`, the folder itself, when this call creates it, is made
// with protect()'s list for that account from its first moment, so the
// parent's list never lets anyone else in meanwhile (parents made on the way
// get the parent's as before). The folder is held open with the rights to
// read its owner and, where the caller has them, to change its list.
Outcome create(std::string_view path, std::optional<std::string_view> account_user = std::nullopt,
               const Account* protect_for = nullptr);

// One entry directly in an open folder, read through the folder's handle.
struct Entry {
    std::string name;
    bool is_file = false;  // a regular file (never a link)
};
std::vector<Entry> entries(const Folder& folder);

// Whether the open folder's owner is one a folder may be left to: the
// account this process runs as, `account` when given (the one the folder is
// for), the administrators or SYSTEM (Linux: the effective user, the
// account's uid or root). Anyone else who owns a folder may change it at will,
// whatever its list says.
bool owned_by_trusted(const Folder& folder, const std::optional<Account>& account = std::nullopt);
// The same for the folder at `path`, the last name not followed: false when
// it is no folder (a link, a file, nothing) or its owner cannot be read.
bool owned_by_trusted(std::string_view path);

// Sets the open folder's access list, through its handle, to full control for
// `account`, the administrators and SYSTEM, inherited by everything made
// inside, and nothing for anyone else; the parent's list no longer applies
// (a protected list). Linux: write for group and others is taken away (the
// owner's rights stay as they are). Failures throw host::OsError.
void protect(const Folder& folder, const Account& account);

// Gives `account` full control of the open folder: the owner of the folder,
// with read, write and search rights, and nobody else but the administrators
// and SYSTEM with write (on Windows: protect()'s list with `account`, set on
// the handle in place of the list the folder had). With `tree`, everything
// already inside it too, walked through handles: links are never followed
// nor changed, and a file with more than one hard link is left alone (its
// other name lies elsewhere). Failures throw host::OsError.
void grant(const Folder& folder, const Account& account, bool tree);

}  // namespace host::secure_folder
