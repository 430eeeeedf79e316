/*
 * Tests the separate steps of an uninstall against a temporary host: finding the install folder
 * from the executable's path, deleting the temporary, modules and user data folders, and removing
 * the registry entry. The deletion steps are judged by what is left on disk and by their log
 * lines, including the refusals for folders that must not be deleted. The registry step returns an
 * error text, or nullopt when there is nothing to report.
 */
#include "installer/uninstall/uninstall_parts.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/memory_registry.hpp"
#include "host/native.hpp"
#include "host/registry.hpp"
#include "host/scoped_var.hpp"
#include "installer/model/layout.hpp"
#include "uninstall_support.hpp"
#include "updater/uninstall_entries.hpp"

namespace {

namespace nfs = std::filesystem;
namespace reg = host::registry;
using host::log::Level;
using uninstall_test::register_install;
using uninstall_test::touch;

// Collects messages by prefix whatever their level. Unlike contains, the list lets a test check
// that nothing further was logged.
std::vector<std::string> infos(const host::log::Capture& log, std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& e : log.events()) {
        if (e.message.starts_with(prefix))
            out.push_back(e.message);
    }
    return out;
}

// Either program file is enough to make a folder an install. The tovrane-installer.exe paths are
// never created here, so the answer rests on what else the folder holds.
TEST(InstallDir, IsTheExecutablesFolderWhenItHoldsTheDaemonOrTheGui) {
    fixtures::TempHost host;
    touch(host.drive_c() / "A" / "tovrane-core.exe");
    touch(host.drive_c() / "B" / "Tovrane.exe");
    nfs::create_directories(host.drive_c() / "C" / "tovrane-core.exe");  // a folder of that name
    touch(host.drive_c() / "D" / "readme.txt");
    EXPECT_EQ(installer::install_dir_of_exe("C:\\A\\tovrane-installer.exe"), "C:\\A");
    EXPECT_EQ(installer::install_dir_of_exe("C:\\B\\tovrane-installer.exe"), "C:\\B");
    EXPECT_EQ(installer::install_dir_of_exe("C:\\C\\tovrane-installer.exe"), std::nullopt);
    EXPECT_EQ(installer::install_dir_of_exe("C:\\D\\tovrane-installer.exe"), std::nullopt);
    // A bare file name has no folder part to look in.
    EXPECT_EQ(installer::install_dir_of_exe("installer.exe"), std::nullopt);
    // The test program itself runs from the build folder, which is no install.
    EXPECT_EQ(installer::resolve_install_dir(), std::nullopt);
}

TEST(FixedRemovals, RemoveWhatExistsWithOneLineEachAndHonourTheGuard) {
    fixtures::TempHost host;
    host::log::Capture log;
    // Spelled out rather than read from TEMP, so the expected log line does not depend on the
    // variable.
    const std::string temp = "C:\\users\\" + host::env::get("USERNAME").value() + "\\AppData\\Local\\Temp";
    touch(host::to_native(temp + "\\tovrane-temp\\x.zip"));
    touch(host::to_native(temp + "\\tovrane-installer.log"));
    installer::remove_temp_dirs();
    // Comparing the full list shows that one folder was named and nothing else. The installer's
    // log beside it must survive.
    EXPECT_EQ(infos(log, "[Uninstall]"),
              std::vector<std::string>{"[Uninstall] Removing temp: " + temp + "\\tovrane-temp"});
    EXPECT_TRUE(nfs::exists(host::to_native(temp + "\\tovrane-installer.log")));
    EXPECT_FALSE(nfs::exists(host::to_native(temp + "\\tovrane-temp")));

    // Modules named by the environment go; the data folder's own stay.
    host::env::ScopedVar data("TOVRANE_DATA_DIR", "C:\\Data\\tovrane");
    // Points the modules outside the data folder, so that the two removals can be told apart.
    host::env::ScopedVar modules("TOVRANE_MODULES_PATH", "C:\\Mods");
    touch(host.drive_c() / "Data" / "tovrane" / "modules" / "m.txt");
    touch(host.drive_c() / "Mods" / "m.txt");
    installer::remove_modules_dir();
    EXPECT_FALSE(nfs::exists(host.drive_c() / "Mods"));
    EXPECT_TRUE(nfs::exists(host.drive_c() / "Data" / "tovrane" / "modules" / "m.txt"));
    // Runs after the modules check on purpose: it deletes the data folder together with the
    // modules folder inside it, which had to be seen surviving first.
    installer::remove_user_data();
    EXPECT_FALSE(nfs::exists(host.drive_c() / "Data" / "tovrane"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Removing modules: C:\\Mods"));
    EXPECT_TRUE(log.contains(Level::Info, "[Uninstall] Removing appdata: C:\\Data\\tovrane"));

    // A modules path from the environment that names the profile, and a data
    // folder that resolved relative, are refused and left alone.
    const std::string profile = host::env::get("USERPROFILE").value();
    {
        host::env::ScopedVar bad("TOVRANE_MODULES_PATH", profile);
        // The profile folder must exist, or finding it afterwards would prove nothing about the
        // refusal.
        nfs::create_directories(host::to_native(profile));
        installer::remove_modules_dir();
        EXPECT_TRUE(nfs::exists(host::to_native(profile)));
        EXPECT_TRUE(log.contains(Level::Warn,
                                 "[Uninstall] Refusing to remove " + profile + ": it is the user profile"));
    }
    {
        host::env::ScopedVar relative("TOVRANE_DATA_DIR", "tovrane-rel");
        const nfs::path cwd = nfs::current_path();
        // From here the relative name leads to a real folder, so a removal that did not refuse it
        // would find something to delete.
        nfs::current_path(host.drive_c());
        nfs::create_directories(host.drive_c() / "tovrane-rel");
        installer::remove_user_data();
        EXPECT_TRUE(nfs::exists(host.drive_c() / "tovrane-rel"));
        // The working directory belongs to the whole process, so it is put back for later tests
        // and before the temporary host goes away.
        nfs::current_path(cwd);
        EXPECT_TRUE(
            log.contains(Level::Warn, "[Uninstall] Refusing to remove tovrane-rel: not an absolute path"));
    }
}

TEST(UninstallEntry, RemovesTheFirstMatchingEntryWithEverythingBelowIt) {
    fixtures::TempHost host;
    host::log::Capture log;
    register_install("Tovrane", "C:\\Program Files\\Tovrane");
    // Two entries name the same folder, one of them with a trailing backslash, to show which is
    // taken and that the spelling does not matter.
    register_install("Tovrane-1a2b3c4d", "C:\\Games\\Tovrane\\");
    register_install("Tovrane-0000ffff", "C:\\Games\\Tovrane");
    {
        // The subkey makes this a tree, so deleting the key alone would not be enough. The inner
        // scope closes the handle before the removal begins.
        reg::KeyGuard sub;
        ASSERT_EQ(reg::create_key(reg::kCurrentUser,
                                  std::u16string(updater::kUninstallKey) + u"\\Tovrane-1a2b3c4d\\Sub",
                                  reg::kKeyAllAccess, sub.out()),
                  reg::kSuccess);
    }
    // Slashes and case differ from the stored path, yet it matches. Only one entry goes per call:
    // Tovrane-1a2b3c4d, registered first, although 0000ffff would sort before it.
    EXPECT_EQ(installer::remove_uninstall_entry("C:/games/TOVRANE"), std::nullopt);
    EXPECT_TRUE(log.contains(Level::Info, "[Registry] Removed uninstall entry Tovrane-1a2b3c4d"));
    auto entries = updater::list_uninstall_entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].key_name, "Tovrane-0000ffff");
    EXPECT_EQ(installer::remove_uninstall_entry("C:\\Games\\Tovrane"), std::nullopt);
    // The call before took the second entry, so this one finds none. That counts as success:
    // nullopt again, with only an info line.
    EXPECT_EQ(installer::remove_uninstall_entry("C:\\Games\\Tovrane"), std::nullopt);
    EXPECT_TRUE(
        log.contains(Level::Info, "[Registry] No uninstall entry for C:\\Games\\Tovrane (already clean)"));
    // The entry for C:\Program Files\Tovrane was never matched and is the one left.
    ASSERT_EQ(updater::list_uninstall_entries().size(), 1u);

    // A failing delete is reported, not logged.
    auto memory = std::make_shared<reg::MemoryBackend>();
    // Replaces the registry with one in memory, where a chosen operation on a chosen key can be
    // made to fail.
    reg::ScopedBackend scope(memory);
    register_install("Tovrane", "D:\\Tovrane");
    memory->fail(reg::Operation::DeleteTree, std::u16string(updater::kUninstallKey) + u"\\Tovrane",
                 reg::kAccessDenied);
    // The caller gets the key's name and the status text, so it can tell this from the nullopt of
    // a clean result.
    EXPECT_EQ(installer::remove_uninstall_entry("D:\\Tovrane"),
              "Failed to remove registry key Tovrane: " + reg::status_text(reg::kAccessDenied));
}

}  // namespace
