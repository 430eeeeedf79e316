// The install's folder preparation against the system's own known folders
// under Wine: where per-user programs install is no install folder itself,
// while a new folder inside it is.
#include "installer/install/install_folder.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/fs.hpp"
#include "host/known_folders.hpp"
#include "host/winpath.hpp"

namespace {

namespace kf = host::known_folders;

TEST(Win32InstallFolder, AKnownFolderIsNeverTheInstallFolderButANewFolderInsideIsFine) {
    int emitted = 0;
    const installer::EmitStep emit = [&](std::string_view, std::string_view, std::int32_t) { ++emitted; };
    // Never started: nothing here needs administrator rights.
    const installer::FolderPreparation options{.program = std::string("C:\\nowhere\\setup.exe")};
    const auto refusal = [](const std::string& folder, const std::string& reason) {
        return "The folder " + folder + " cannot be the install folder: " + reason +
               "; choose another folder";
    };

    // Where per-user programs install, as the system names it (Wine does not
    // know it: then where Windows makes it); empty until the first one
    // installs, so only the list tells it from a new folder.
    const auto known = kf::path(kf::Id::UserProgramFiles);
    const std::string programs =
        known.ok() ? known.path : host::winpath::join(kf::path(kf::Id::LocalAppData).path, "Programs");
    host::fs::create_dirs(programs);
    EXPECT_EQ(installer::prepare_install_folder(programs, emit, options),
              refusal(programs, "it is the user's Programs folder"));
    const std::string inside =
        host::winpath::join(programs, "Tovrane-test-" + std::to_string(::GetCurrentProcessId()));
    EXPECT_EQ(installer::prepare_install_folder(inside, emit, options), std::nullopt) << inside;
    EXPECT_TRUE(host::fs::is_dir(inside)) << inside;
    host::fs::remove_tree(inside);

    // Others of the catalogue, refused by name before anything is made
    // (none below the profile's Pictures or Music, which a prefix may link
    // to the Linux home: a preparation that took one would write there).
    const std::pair<std::string, std::string> table[] = {
        {kf::path(kf::Id::Recent).path, "it is the Recent Items folder"},
        {kf::path(kf::Id::History).path, "it is the History folder"},
        {kf::path(kf::Id::PrintHood).path, "it is the Printer Shortcuts folder"},
        {kf::path(kf::Id::CommonTemplates).path, "it is the common Templates folder"},
    };
    for (const auto& [folder, reason] : table)
        EXPECT_EQ(installer::prepare_install_folder(folder, emit, options), refusal(folder, reason));
    EXPECT_EQ(emitted, 0);
}

}  // namespace
