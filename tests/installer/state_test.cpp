/*
 * Runs the installer's commands by name through CommandHarness and compares their JSON answers,
 * mostly as exact text. Setters change the shared state, which get_installer_state or a read guard
 * then shows; a refused path must leave the stored one as it was. Install progress is written in
 * two forms, inside the state answer with sorted keys and as an event in declaration order. The
 * last tests cover the waiting between a reader and a setter, and the slot that lets one
 * background task run at a time.
 */
#include "installer/model/state.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "command_harness.hpp"
#include "installer/commands/background_task.hpp"
#include "installer/model/progress.hpp"

namespace {

using test_support::CommandHarness;
using test_support::err;
using test_support::ok;

// Keys are in alphabetical order at both levels. Members without a value differ: error and
// latest_release_tag are written as null, while the download members of progress are left out.
constexpr const char* kFreshState =
    R"({"create_desktop_shortcut":true,"create_start_menu_shortcut":true,)"
    R"("install_path":"C:\\Program Files\\Tovrane","language":"en","latest_release_tag":null,)"
    R"("progress":{"complete":false,"error":null,"installed_components":[],"message":"","percent":0,"step":""},)"
    R"("selected_modules":[]})";

TEST(InstallerState, FreshStateAnswerByteForByte) {
    CommandHarness h;
    EXPECT_EQ(h.call("get_installer_state"), ok(kFreshState));
}

// In uninstall mode an undetected folder must show as empty, not as the default install path. The
// second answer is parsed before comparing because backslashes are escaped in the raw JSON.
TEST(InstallerState, UninstallModeWithoutDetectedFolderHasEmptyPath) {
    CommandHarness h({.uninstall = true}, installer::make_state(true, std::nullopt));
    auto a = h.call("get_installer_state");
    EXPECT_NE(a.json.find(R"("install_path":"",)"), std::string::npos) << a.json;

    CommandHarness found({.uninstall = true}, installer::make_state(true, "D:\\Tovrane"));
    EXPECT_EQ(shell::Json::parse(found.call("get_installer_state").json)["install_path"], "D:\\Tovrane");
}

// The two flags are opposite in each case, so an answer that swapped them would fail.
TEST(InstallerState, AppModeAnswers) {
    EXPECT_EQ(CommandHarness({.uninstall = false, .silent = true}).call("get_app_mode"),
              ok(R"({"silent":true,"uninstall":false})"));
    EXPECT_EQ(CommandHarness({.uninstall = true, .silent = false}).call("get_app_mode"),
              ok(R"({"silent":false,"uninstall":true})"));
}

// Values chosen to break a careless writer: quotes that need escaping, a percent below zero that
// must not be clamped, the largest 64-bit count, which a double or signed integer could not hold,
// and a total of 0 that must still be written because it is set.
installer::InstallProgress full_progress() {
    installer::InstallProgress p;
    p.step = "download";
    p.message = "Downloading \"gui\"";
    p.percent = -5;
    p.complete = true;
    p.error = "boom";
    p.installed_components = {"gui", "cli"};
    p.download_file = "gui.zip";
    p.download_received = std::numeric_limits<std::uint64_t>::max();
    p.download_total = 0;
    return p;
}

TEST(InstallProgress, StateFormIsKeyOrderedWithEveryDownloadMember) {
    CommandHarness h;
    // The write guard is a temporary that ends with this statement. Held any longer, it would keep
    // the command below from reading the state.
    h.state().write()->progress = full_progress();
    auto a = h.call("get_installer_state");
    const std::string expected =
        R"("progress":{"complete":true,"download_file":"gui.zip","download_received":18446744073709551615,)"
        R"("download_total":0,"error":"boom","installed_components":["gui","cli"],)"
        R"("message":"Downloading \"gui\"","percent":-5,"step":"download"})";
    EXPECT_NE(a.json.find(expected), std::string::npos) << a.json;
}

TEST(InstallProgress, EventFormIsInDeclarationOrder) {
    EXPECT_EQ(
        installer::progress_event_json(full_progress()),
        R"({"step":"download","message":"Downloading \"gui\"","percent":-5,"complete":true,"error":"boom",)"
        R"("installed_components":["gui","cli"],"download_file":"gui.zip",)"
        R"("download_received":18446744073709551615,"download_total":0})");
    // Untouched progress still writes error as null but omits the three download members, just as
    // the state form does.
    installer::InstallProgress initial;
    EXPECT_EQ(
        installer::progress_event_json(initial),
        R"({"step":"","message":"","percent":0,"complete":false,"error":null,"installed_components":[]})");
}

// The last argument says whether the field comes first. With true, "{" is followed directly by the
// field; with false a comma goes in front. The closing brace is left to the caller.
TEST(InstallProgress, CompleteFieldWriter) {
    std::string out = "{";
    installer::write_complete_field(out, true, true);
    installer::write_complete_field(out, false, false);
    EXPECT_EQ(out, R"({"complete":true,"complete":false)");
}

// Nothing is tidied on the way in: the empty path is accepted, the unknown member "extra" is
// ignored, the language keeps its blanks and case, and the modules keep their order and the
// repeated "b".
TEST(InstallerState, SettersStoreValuesUnchanged) {
    CommandHarness h;
    EXPECT_EQ(h.call("set_install_path", shell::Json{{"path", ""}, {"extra", 1}}), ok("null"));
    EXPECT_EQ(h.call("set_language", shell::Json{{"language", " KO-kr "}}), ok("null"));
    EXPECT_EQ(h.call("set_shortcut_options", shell::Json{{"desktop", false}, {"startMenu", true}}),
              ok("null"));
    EXPECT_EQ(h.call("set_selected_modules", shell::Json{{"modules", {"b", "a", "b"}}}), ok("null"));
    EXPECT_EQ(
        h.call("get_installer_state"),
        ok(R"({"create_desktop_shortcut":false,"create_start_menu_shortcut":true,"install_path":"",)"
           R"("language":" KO-kr ","latest_release_tag":null,"progress":{"complete":false,"error":null,)"
           R"("installed_components":[],"message":"","percent":0,"step":""},"selected_modules":["b","a","b"]})"));
    // Clearing the selection must give an empty array, not null and not the previous list.
    EXPECT_EQ(h.call("set_selected_modules", shell::Json{{"modules", shell::Json::array()}}), ok("null"));
    EXPECT_EQ(shell::Json::parse(h.call("get_installer_state").json)["selected_modules"],
              shell::Json::array());
}

// A folder Windows cannot have would reach the elevated start and the cleanup
// script, where a quote ends the value and a NUL cuts it short.
TEST(InstallerState, AnInstallPathWithACharacterWindowsForbidsIsRefused) {
    CommandHarness h;
    // Stores a valid path first, so that the read at the end can show that no refused call
    // replaced it.
    EXPECT_EQ(h.call("set_install_path", shell::Json{{"path", "D:\\Games\\Tovrane"}}), ok("null"));
    // Each path is paired with the way the message shows its offending character: printable ones
    // in quotes, control characters as U+ and four hex digits. Only the first one found is named,
    // so the first row reports its quote and not the later colon. The explicit length of 23 keeps
    // the bytes after the NUL; without it the string would end at C:\Games\a, a valid path. The
    // colon after a drive letter is allowed, the one in x:y is not.
    const std::pair<std::string, std::string> table[] = {
        {R"(Z:\srv\x\inj" rmdir \s \q "Z:\srv\canary)", "'\"'"},
        {std::string("C:\\Games\\a\0b\\..\\..\\..\\x", 23), "U+0000"},
        {"C:\\Games\\a\tb", "U+0009"},
        {"C:\\Games\\<x>", "'<'"},
        {"C:\\Games\\x|y", "'|'"},
        {"C:\\Games\\x?", "'?'"},
        {"C:\\Games\\*", "'*'"},
        {"C:\\Games\\x:y", "':'"},
    };
    for (const auto& [path, shown] : table) {
        EXPECT_EQ(
            h.call("set_install_path", shell::Json{{"path", path}}),
            err("The folder path holds " + shown + ", which Windows does not allow in file or folder names"))
            << path;
    }
    EXPECT_EQ(h.state().read()->install_path, "D:\\Games\\Tovrane");
}

// Windows drops a dot or blank at the end of a name: "C:\T3 \x" would be
// made as C:\T3\x, another folder than the one named, and the install
// failed after creating C:\T3. A lone "." is no name: it names its folder.
TEST(InstallerState, AnInstallPathWithANameEndingInADotOrBlankIsRefused) {
    CommandHarness h;
    EXPECT_EQ(h.call("set_install_path", shell::Json{{"path", "D:\\Games\\Tovrane"}}), ok("null"));
    const std::pair<std::string, std::string> refused[] = {
        {"C:\\T3 \\x", "'T3 ' ending in a blank"},
        {"C:\\Games\\Tovrane.", "'Tovrane.' ending in a dot"},
        {"C:/Games/x../y", "'x..' ending in a dot"},
        {"C:\\Games\\...", "'...' ending in a dot"},
        {"\\\\?\\C:\\Games\\x ", "'x ' ending in a blank"},
    };
    for (const auto& [path, shown] : refused) {
        EXPECT_EQ(h.call("set_install_path", shell::Json{{"path", path}}),
                  err("The folder path holds the name " + shown +
                      ", which Windows does not allow as a file or folder name"))
            << path;
    }
    EXPECT_EQ(h.state().read()->install_path, "D:\\Games\\Tovrane");
    // A lone dot, a blank or dot at the start of a name, and a dot inside one are fine. The path
    // is stored as given, so the trailing "\." is not tidied away.
    for (const char* kept : {"C:\\Tov5\\.", "C:\\ Tov\\.x", "C:\\Games\\a.b"}) {
        EXPECT_EQ(h.call("set_install_path", shell::Json{{"path", kept}}), ok("null")) << kept;
        EXPECT_EQ(h.state().read()->install_path, kept);
    }
}

TEST(InstallerState, SetterWaitsForAReaderAndTheReaderSeesTheOldValue) {
    CommandHarness h;
    // Held in an optional so that the guard can be released in the middle of the test.
    std::optional<installer::StateLock::ReadGuard> reading(h.state().read());
    auto pending = h.start("set_install_path", shell::Json{{"path", "D:\\New"}});
    while (h.state().mutex().waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The loop above ends only once the setter is queued on the lock, so the missing answer means
    // it is blocked, not that it has yet to start.
    EXPECT_TRUE(pending->answers().empty());
    EXPECT_EQ((*reading)->install_path, installer::kDefaultInstallPath);
    // The release has to come before answer_of: with the guard still held, the setter could never
    // finish and answer.
    reading.reset();
    EXPECT_EQ(CommandHarness::answer_of(*pending), ok("null"));
    EXPECT_EQ(h.state().read()->install_path, "D:\\New");
}

}  // namespace

// The slot belongs to a lease object, not to a pair of calls: it stays busy while the lease lives
// and is free again when the lease is destroyed.
TEST(BackgroundTaskSlot, OneLeaseAtATimeAndFreedWhenTheLeaseEnds) {
    auto slot = std::make_shared<installer::BackgroundTaskSlot>();
    {
        auto first = installer::BackgroundTaskSlot::try_take(slot);
        ASSERT_TRUE(first);
        EXPECT_TRUE(slot->busy());
        EXPECT_FALSE(installer::BackgroundTaskSlot::try_take(slot));
        // Moving hands the hold over without freeing the slot, so another attempt still fails. At
        // the closing brace the moved-from lease and the new one both end, and the slot becomes
        // free.
        auto moved = std::move(first);
        EXPECT_FALSE(installer::BackgroundTaskSlot::try_take(slot));
    }
    EXPECT_FALSE(slot->busy());
    EXPECT_TRUE(installer::BackgroundTaskSlot::try_take(slot));
}
