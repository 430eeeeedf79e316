#pragma once
// The shell's known folders (SHGetKnownFolderPath). On Windows they come from
// the user's shell-folder settings, never from environment variables the user
// can change for one process; on Linux they are the folders of the emulated
// profile and machine (C:\users\<user>\Desktop, C:\windows, ...); the
// profile's own folders are made on their first lookup, as every Windows
// profile has them, the machine's folders need not exist.
#include <cstdint>
#include <optional>
#include <string>

namespace host::known_folders {

enum class Id {
    Profile,          // FOLDERID_Profile
    Desktop,          // FOLDERID_Desktop
    Documents,        // FOLDERID_Documents
    Downloads,        // FOLDERID_Downloads
    Programs,         // FOLDERID_Programs: the Start-menu Programs folder
    RoamingAppData,   // FOLDERID_RoamingAppData
    LocalAppData,     // FOLDERID_LocalAppData
    Windows,          // FOLDERID_Windows
    ProgramFiles,     // FOLDERID_ProgramFilesX64 (FOLDERID_ProgramFiles of a 64-bit program)
    ProgramFilesX86,  // FOLDERID_ProgramFilesX86
    ProgramData,      // FOLDERID_ProgramData
    UserProfiles,     // FOLDERID_UserProfiles: the folder that holds every profile
    Startup,          // FOLDERID_Startup: what the user's log-on starts
    CommonStartup,    // FOLDERID_CommonStartup: what every user's log-on starts
};

// A lookup's outcome: the path, or the HRESULT the system answered (a success
// without a path is reported with an HRESULT of 0).
struct Lookup {
    std::string path;
    std::uint32_t hresult = 0;
    bool ok() const noexcept { return !path.empty(); }
};

// The redirected answer when there is one, else the system's.
Lookup path(Id id);

// The system's answer; each platform's backend gives it.
Lookup system_path(Id id);

// Answers lookups in front of the system: an answer, or nothing to let the
// system answer.
class Source {
  public:
    virtual ~Source() = default;
    virtual std::optional<Lookup> answer(Id id) = 0;
};

// Sends every lookup to `source` first (kept by the caller, alive until the
// process ends); null goes back to the system alone. The way a test library
// plays a broken shell-folder setting.
void redirect(Source* source) noexcept;

}  // namespace host::known_folders
