#pragma once
// The mapping between the program's Windows paths and this machine's native
// ones. Only the host layer uses it; the core never sees a native path.
#include <filesystem>
#include <string>
#include <string_view>

namespace host {

// The emulated Windows installation's folder: $TOVRANE_HOST_ROOT, default
// ~/.local/share/tovrane-host.
std::filesystem::path host_root();

// C:\x -> <root>/drive_c/x, Z:\x -> /x, a relative path keeps its names
// (separators become "/"). Other drives and shares map below <root>/dosdevices.
// A path with a drive or root is made whole and resolved lexically first
// (see fs::full_path); ".." stops at the drive's root. A name that does not exist
// as written but exists in another letter case maps to the existing one, as
// Windows names are case-insensitive. The empty path maps to the empty path.
// Throws host::OsError (EINVAL) for a path holding a NUL, a "/" after a
// verbatim prefix, or a server, share or device named "." or "..": names
// Windows refuses, which would reach another file here.
std::filesystem::path to_native(std::string_view windows_path);

// The Windows form of a native path: below <root>/drive_c it is a C: path,
// anything else a Z: path. A relative path keeps its names with "\".
std::string from_native(const std::filesystem::path& native);

}  // namespace host
