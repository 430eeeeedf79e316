#pragma once
// Making sure the install folder exists and can be written before anything is
// downloaded. The installer runs with the user's rights; when the folder
// cannot be created or written it starts itself elevated in the folder-creation
// mode (`--elevate-mkdir <folder> --grant <account>`), which creates the folder
// and gives the user full control, and then checks the result itself.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/os_error.hpp"
#include "installer/model/failure.hpp"
#include "installer/suite/install_records.hpp"

namespace installer {

// The file written and deleted again to learn whether a folder can be written.
inline constexpr std::string_view kWriteProbeName = ".tovrane-write-test";
inline constexpr std::string_view kWriteProbeContent = "test";

// Both are best effort: a marker that cannot be written only means that a
// failed install must be retried into an empty folder, as before. Marking a
// folder that already holds an unfinished install of ours keeps its token and
// removes the temporary files its cut-short extraction left (only names of
// the extraction's own form); finishing removes the marker, then the record.
void mark_install_unfinished(std::string_view folder);
void mark_install_finished(std::string_view folder);
// Writes the probe file in `folder` and deletes it (an error of the deletion
// is ignored). Nothing on success, else the write's error.
std::optional<host::OsError> probe_write_access(std::string_view folder);

// "USERDOMAIN\USERNAME" when both are set (an empty USERDOMAIN counts),
// USERNAME alone without USERDOMAIN, nothing when USERNAME is unset or not
// valid Unicode.
std::optional<std::string> account_text();

// The parameters of the elevated start: `--elevate-mkdir "<folder>" --grant
// "<account>"`, each value quoted by the Windows command-line rules, so that a
// folder ending in a backslash (E:\) keeps its closing quote and the
// arguments after it. Invalid UTF-8 in the folder becomes U+FFFD.
std::string elevation_parameters(std::string_view folder, std::string_view account);

// Sends one progress step (step, message, percent) to the wizard.
using EmitStep = std::function<void(std::string_view step, std::string_view message, std::int32_t percent)>;

struct FolderPreparation {
    // The program started elevated; none: the running executable.
    std::optional<std::string> program;
    // How long the elevated copy is waited for before the checks.
    std::chrono::milliseconds elevated_wait = std::chrono::seconds(30);
};

// Texts of the failures; the install task wraps them in "Failed to create
// directory: {}".
inline constexpr std::string_view kCannotDetermineUserText = "Cannot determine the current user";
inline constexpr std::string_view kElevationFailedText = "UAC elevation was cancelled or failed";
inline constexpr std::string_view kCreationFailedText = "Directory creation was cancelled or failed";
inline constexpr std::string_view kNotGrantedText = "Directory exists but write permission was not granted";

// Creates the folder (with its parents) and probes it; elevates when the probe
// is refused, or fails and the folder is missing. Emits the `elevate` step
// (percent 1, "Requesting administrator privileges...") only when it
// elevates. Nothing on success, else the failure's text. Blocks for the
// elevated copy (at most `elevated_wait`).
// A folder that holds other files is refused ("The folder {} is not empty
// and holds no Tovrane install; choose an empty or new folder"), since the
// uninstall removes the install folder whole; an install of ours by this
// user's records (is_install_of_ours: an update or a repair of a registered
// install, or an unfinished install of ours) or a folder holding nothing at
// all is fine, whatever names of the suite's programs a folder holds. Before that, a folder the uninstall
// would refuse to remove (protected_folder_clash: a system folder, a known
// folder of the profile or of the public profile such as Pictures or the
// public Documents, or a folder holding one) is refused, even when empty, as
// "The folder {} cannot be the install folder: {reason}; choose another
// folder": what the user keeps there later would go with an uninstall. A new
// folder inside a known folder is fine.
Failure prepare_install_folder(std::string_view folder, const EmitStep& emit,
                               const FolderPreparation& options = {});

}  // namespace installer
