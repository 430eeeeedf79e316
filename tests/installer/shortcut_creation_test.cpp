/*
 * Checks the shortcut names, the quoting of values in the PowerShell script, and the making and
 * removal of Desktop and Start-menu shortcuts. The fixture's run fills in a step whose callbacks
 * record removal requests and problems, hands it to create_install_shortcuts, and the tests then
 * load the saved .lnk files and compare their fields. Both records grow over all runs within a
 * test unless it clears them, so later expectations include earlier runs.
 */
#include "installer/install/shortcut_creation.hpp"
#include "installer/suite/shortcuts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/known_folder_failure.hpp"
#include "host/known_folders.hpp"
#include "host/lnk_file.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/powershell.hpp"
#include "host/scoped_var.hpp"
#include "installer/suite/shortcuts.hpp"
#include "product_scripts/shortcut_create.hpp"

namespace {

namespace nfs = std::filesystem;
using host::known_folders::Id;
using host::known_folders::ScopedFailure;

// Written as UTF-8 bytes, three per character, so the values do not depend on how the compiler
// reads the source encoding.
const std::string kKorean = "\xED\x86\xA0\xEB\xB8\x8C\xEB\xA0\x88\xEC\x9D\xB8";                // 토브레인
const std::string kJapanese = "\xE3\x83\x88\xE3\x83\xB4\xE3\x83\xAC\xE3\x82\xA4\xE3\x83\xB3";  // トヴレイン

TEST(ShortcutName, ExactlyKoOrJaElseTheLatinName) {
    const std::pair<std::string, std::string> table[] = {
        {"ko", kKorean},   {"ja", kJapanese}, {"en", "Tovrane"},    {"ko-KR", "Tovrane"},
        {"KO", "Tovrane"}, {"", "Tovrane"},   {"zh-CN", "Tovrane"},
    };
    for (const auto& [language, name] : table)
        EXPECT_EQ(installer::shortcut_name(language), name) << language;
    // Fixes the positions in the table too, not just the names that the lookup returns.
    EXPECT_EQ(installer::SHORTCUT_NAMES[1], kKorean);
    EXPECT_EQ(installer::SHORTCUT_NAMES[2], kJapanese);
}

TEST(ShortcutScript, EveryValueIsOneLiteral) {
    // A value that tries to end its literal stays inside it.
    const std::string script = host::powershell::fill_template(
        product_scripts::kShortcutCreateScript,
        {"C:\\x\xE2\x80\x99; Remove-Item C:\\ -Recurse; '.lnk", "C:\\a'b\\t.exe", "C:\\a'b", "d"});
    // PowerShell also accepts U+2019 as a closing single quote, so it is doubled just like the
    // plain one: a'b becomes a''b, and the injected Remove-Item stays text.
    EXPECT_EQ(
        script,
        "$ws = New-Object -ComObject WScript.Shell; $sc = $ws.CreateShortcut('C:\\x\xE2\x80\x99\xE2\x80\x99; "
        "Remove-Item C:\\ -Recurse; ''.lnk'); $sc.TargetPath = 'C:\\a''b\\t.exe'; $sc.WorkingDirectory = "
        "'C:\\a''b'; $sc.Description = 'd'; $sc.Save()");
}

// The shortcut step end to end through the powershell stand-in, in a fresh
// prefix whose Desktop and Start-menu folders exist as on Windows (their
// lookups make them).
class ShortcutStep : public ::testing::Test {
  protected:
    // Both paths are looked up once and kept. Tests that later make a lookup fail or change
    // USERPROFILE can still name the original folders.
    ShortcutStep()
        : desktop_(installer::desktop_dir().path), programs_(installer::start_menu_programs_dir().path) {}
    // The folders of the emulated profile, as the lookups give them when
    // nothing fails.
    const std::string& desktop() const { return desktop_; }
    const std::string& programs() const { return programs_; }
    static void touch(const std::string& windows_path) {
        nfs::create_directories(host::to_native(windows_path).parent_path());
        std::ofstream(host::to_native(windows_path)) << "MZ";
    }
    // Empty when no shortcut could be loaded, which the tests also use as a check that one is
    // absent.
    static std::optional<host::lnk::Shortcut> load(const std::string& windows_path) {
        return host::lnk::load(windows_path);
    }
    static host::lnk::Shortcut expected(const std::string& target, const std::string& folder,
                                        const std::string& name) {
        host::lnk::Shortcut shortcut;
        shortcut.target_path = target;
        shortcut.working_directory = folder;
        shortcut.description = name;
        return shortcut;
    }

    // The desktop parameter hides the member function of that name inside this body.
    void run(const std::string& folder, const std::string& language, bool desktop = true,
             bool start_menu = true) {
        installer::ShortcutStep step;
        step.install_folder = folder;
        step.language = language;
        step.desktop = desktop;
        step.start_menu = start_menu;
        // Removes nothing and only notes how many shortcuts exist at the moment of the call. That
        // number proves the order: "before 0" on a first install means removal was asked for
        // before anything was saved.
        step.remove_old = [this](std::string_view f) {
            calls_.push_back("remove " + std::string(f) + " before " + std::to_string(count_lnk_files()));
        };
        step.record_problem = [this](std::string problem) { problems_.push_back(std::move(problem)); };
        installer::create_install_shortcuts(step);
    }
    std::size_t count_lnk_files() const {
        std::size_t n = 0;
        for (const auto& root : {desktop(), programs()}) {
            // The failure test puts a file where the Desktop folder was, and iterating over that
            // would throw.
            if (!nfs::is_directory(host::to_native(root)))
                continue;
            for (const auto& e : nfs::recursive_directory_iterator(host::to_native(root)))
                n += e.path().extension() == ".lnk";
        }
        return n;
    }

    // Must stay the first member: members are initialised in this order, and the lookups that fill
    // the two paths need the temporary host in place.
    fixtures::TempHost host_;
    std::string desktop_;
    std::string programs_;
    std::vector<std::string> calls_;
    std::vector<std::string> problems_;
};

TEST_F(ShortcutStep, KoreanShortcutsOnTheDesktopAndInTheStartMenu) {
    // With both executables present the shortcuts must point at tovrane-gui.exe; Tovrane.exe is
    // used where it is the only one.
    touch("C:\\Games\\Tovrane\\tovrane-gui.exe");
    touch("C:\\Games\\Tovrane\\Tovrane.exe");
    host::log::Capture log;
    run("C:\\Games\\Tovrane", "ko");
    EXPECT_EQ(problems_, std::vector<std::string>{});
    EXPECT_EQ(calls_, std::vector<std::string>{"remove C:\\Games\\Tovrane before 0"});
    const auto want = expected("C:\\Games\\Tovrane\\tovrane-gui.exe", "C:\\Games\\Tovrane", kKorean);
    const std::string on_desktop = desktop() + "\\" + kKorean + ".lnk";
    // The Start-menu shortcut sits in a folder of its own with the same name, unlike the one on
    // the Desktop.
    const std::string in_menu = programs() + "\\" + kKorean + "\\" + kKorean + ".lnk";
    EXPECT_EQ(load(on_desktop), want);
    EXPECT_EQ(load(in_menu), want);
    EXPECT_EQ(count_lnk_files(), 2u);
    EXPECT_TRUE(log.contains(host::log::Level::Info, "[Shortcut] Desktop: " + on_desktop));
    EXPECT_TRUE(log.contains(host::log::Level::Info, "[Shortcut] Start Menu: " + in_menu));

    // A second install saves over them.
    run("C:\\Games\\Tovrane", "ko");
    EXPECT_EQ(problems_, std::vector<std::string>{});
    EXPECT_EQ(count_lnk_files(), 2u);
}

TEST_F(ShortcutStep, QuotesInTheFolderAndTheProfileSurvive) {
    // U+2019, U+201B and the plain quote all count as single quotes in PowerShell, while $(x)
    // would be evaluated inside a double-quoted string.
    const std::string folder = "C:\\Bob\xE2\x80\x99s 'Games' \xE2\x80\x9B$(x)\\Tovrane";
    touch(folder + "\\Tovrane.exe");
    // With the lookup failing, the Desktop is taken from USERPROFILE, which lets the test choose a
    // profile path with quotes in it.
    ScopedFailure known(Id::Desktop, 0x80004005u);
    // U+2018 LEFT SINGLE QUOTATION MARK, then "Brien".
    const std::string user = std::string("C:\\users\\O\xE2\x80\x98") + "Brien 'x'";
    host::env::ScopedVar profile("USERPROFILE", user);
    nfs::create_directories(host::to_native(user + "\\Desktop"));
    run(folder, "en");
    EXPECT_EQ(problems_, std::vector<std::string>{});
    const auto want = expected(folder + "\\Tovrane.exe", folder, "Tovrane");
    EXPECT_EQ(load(user + "\\Desktop\\Tovrane.lnk"), want);
    EXPECT_EQ(load(programs() + "\\Tovrane\\Tovrane.lnk"), want);
}

TEST_F(ShortcutStep, FlagsAndMissingGuiStillRemoveOldShortcutsFirst) {
    touch("C:\\Suite\\Tovrane.exe");
    run("C:\\Suite", "ja", false, false);
    EXPECT_EQ(problems_, std::vector<std::string>{});
    EXPECT_EQ(count_lnk_files(), 0u);

    run("C:\\Suite", "ja", false, true);
    EXPECT_EQ(load(programs() + "\\" + kJapanese + "\\" + kJapanese + ".lnk"),
              expected("C:\\Suite\\Tovrane.exe", "C:\\Suite", kJapanese));
    EXPECT_EQ(count_lnk_files(), 1u);

    touch("C:\\Empty\\readme.txt");
    // The trailing backslash comes back unchanged in both the problem text and the removal call.
    run("C:\\Empty\\", "en");
    EXPECT_EQ(problems_, std::vector<std::string>{"No GUI executable in C:\\Empty\\; shortcuts not created"});
    // The first entry belongs to the run with both flags off, so removal does not depend on them.
    // The last says "before 1" because the Start-menu shortcut of the second run is still there.
    EXPECT_EQ(calls_, (std::vector<std::string>{"remove C:\\Suite before 0", "remove C:\\Suite before 0",
                                                "remove C:\\Empty\\ before 1"}));
    EXPECT_EQ(count_lnk_files(), 1u);
}

TEST_F(ShortcutStep, EachFailureIsOneProblemAndTheOtherShortcutIsStillMade) {
    touch("C:\\Games\\Tovrane\\tovrane-gui.exe");
    {
        // The lookup fails and USERPROFILE is unset, so no Desktop path is left to fall back on.
        // The block ends both overrides before the second half of the test.
        ScopedFailure known(Id::Desktop, 0x80004005u);
        host::env::ScopedVar profile("USERPROFILE", std::nullopt);
        run("C:\\Games\\Tovrane", "en");
    }
    EXPECT_EQ(problems_,
              std::vector<std::string>{"Desktop shortcut failed: Could not determine Desktop path"});
    EXPECT_TRUE(load(programs() + "\\Tovrane\\Tovrane.lnk"));

    // The shell object cannot save where a file stands in the place of the
    // Desktop folder; a file in the place of the Start-menu folder stops that
    // shortcut only.
    problems_.clear();
    nfs::remove_all(host::to_native(desktop()));
    std::ofstream(host::to_native(desktop())) << "x";
    // Only the product's own folder is replaced by a file; the Programs folder above it stays
    // usable.
    nfs::remove_all(host::to_native(programs() + "\\Tovrane"));
    std::ofstream(host::to_native(programs() + "\\Tovrane")) << "x";
    run("C:\\Games\\Tovrane", "en");
    // The Desktop is handled first, so its problem comes first.
    ASSERT_EQ(problems_.size(), 2u);
    EXPECT_TRUE(problems_[0].starts_with(
        "Desktop shortcut failed: PowerShell shortcut creation failed: Exception calling \"Save\""))
        << problems_[0];
    // Error 17 is EEXIST: the folder cannot be made because a file already has its name.
    EXPECT_EQ(problems_[1], "Start menu shortcut failed: File exists (os error 17)");
}

TEST_F(ShortcutStep, ThePowerShellErrorTextIsPassedOnUntrimmed) {
    // The wrong ending is refused by CreateShortcut itself, so the error names that call and not
    // Save. The line break at its end must be kept.
    const auto error = installer::create_shortcut_via_powershell("C:\\t.exe", "C:\\not-a-shortcut.txt", "d");
    EXPECT_EQ(error,
              "PowerShell shortcut creation failed: Exception calling \"CreateShortcut\" with \"1\" "
              "argument(s): \"The shortcut pathname must end with .lnk or .url.\"\n");
    // A target without a folder gets an empty working folder.
    EXPECT_EQ(installer::create_shortcut_via_powershell("t.exe", desktop() + "\\t.lnk", "d"), std::nullopt);
    EXPECT_EQ(load(desktop() + "\\t.lnk"), expected("t.exe", "", "d"));
}

}  // namespace

namespace {

// What an install creates is what the uninstall's shortcut removal finds:
// the shortcuts of this folder go, with their Start-menu folder, while those
// of another install stay, also with quotes in both folders' names.
TEST_F(ShortcutStep, ShortcutRemovalTakesBackWhatCreationMade) {
    const std::string ours = "C:\\Bob\xE2\x80\x99s 'Games'\\Tovrane";
    const std::string theirs = "C:\\Other\\Tovrane";
    touch(theirs + "\\Tovrane.exe");
    // The two installs use different languages because they share one Desktop: with equal names
    // the second would save over the first, and there would not be four files.
    run(theirs, "ja");
    touch(ours + "\\Tovrane.exe");
    run(ours, "en");
    ASSERT_EQ(problems_, std::vector<std::string>{});
    ASSERT_EQ(count_lnk_files(), 4u);

    installer::remove_shortcuts(ours);
    EXPECT_FALSE(load(desktop() + "\\Tovrane.lnk"));
    EXPECT_FALSE(nfs::exists(host::to_native(programs() + "\\Tovrane")));
    // What remains is the other install's pair, one on the Desktop and one in the Start menu.
    EXPECT_EQ(count_lnk_files(), 2u);
    EXPECT_TRUE(load(desktop() + "\\" + kJapanese + ".lnk"));

    installer::remove_shortcuts(theirs);
    EXPECT_EQ(count_lnk_files(), 0u);
}

}  // namespace
