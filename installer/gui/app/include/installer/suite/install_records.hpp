#pragma once
// What makes a folder an install of ours: this user's own records, never the
// name of a file in it. Anyone who may create a file in a shared folder could
// put a "tovrane-core.exe" there, and a folder taken for an install on that
// ground would be installed into with everyone's files and later removed
// whole by the uninstall. The install's folder preparation and both
// uninstalls ask the one question here.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace installer {

// Written into the install folder before an install puts anything there and
// removed once it completes: a folder holding it is one an earlier install
// left unfinished (a download cut short, a full disk), which counts as ours,
// so the install can simply be run again into it. The uninstall removes the
// folder whole, the marker with it. The marker holds a random token (after
// this text) that the installer first records for the folder's real path in
// the current user's registry, under kUnfinishedInstallsKey; only a marker
// that matches its folder's record counts.
inline constexpr std::string_view kUnfinishedInstallMarker = ".tovrane-install-incomplete";
inline constexpr std::string_view kUnfinishedInstallText =
    "An install of Tovrane into this folder has not finished. Run the installer again to complete it.\r\n";
inline constexpr std::u16string_view kUnfinishedInstallsKey = u"Software\\Tovrane\\Unfinished installs";
// Random bytes of a token; the token is their lower-case hexadecimal text.
inline constexpr std::size_t kUnfinishedTokenBytes = 32;

// The folder's real path (GetFinalPathNameByHandleW), which names it in this
// user's records: another spelling of the folder finds the same record, a
// link in the path leads to the folder it reaches. Nothing when the folder
// cannot be opened.
std::optional<std::string> folder_real_path(std::string_view folder);
// The same, as the value name of the unfinished-install record.
std::optional<std::u16string> token_record_name(std::string_view folder);

// The marker's whole text for a token.
std::string unfinished_marker_text(std::string_view token);
// The token recorded under the value name, when it has the token's form.
std::optional<std::string> recorded_token(std::u16string_view name);

// Whether the folder's marker (a regular file, read without following a
// link) holds the token recorded for this folder.
bool holds_unfinished_install(std::string_view folder);
// Whether one of this user's uninstall entries names the folder as its
// InstallLocation (same_path, or the same real folder).
bool is_registered_install(std::string_view folder);

// Whether the folder (when it is one) is owned by this user, the
// administrators or SYSTEM: another account may have put a folder of its own,
// with its files, at a path this user's records name.
bool owned_by_this_user(std::string_view folder);

// The one decision: the folder is an install of ours, one the install may
// put its files into beside what is there and the uninstall may remove
// whole, only when this user (or the administrators or SYSTEM) owns it and
// this user's uninstall entry names it or it holds an unfinished install of
// ours.
bool is_install_of_ours(std::string_view folder);

}  // namespace installer
