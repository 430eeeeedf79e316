#include "installer/suite/processes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/fake_daemon.hpp"
#include "fixtures/temp_host.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "host/winpath.hpp"
#include "process_doubles.hpp"
#include "product_scripts/process_list.hpp"

namespace {

using installer::ProcessEntry;
using installer::ProcessLink;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Process names are given without ".exe"; the query adds it and the selection strips it.
constexpr std::string_view kCore[] = {"tovrane-core"};

TEST(ProcessIds, StrictUnsigned32) {
    // One leading "+" and leading zeros are accepted. The largest value is 4294967295; one more
    // gives no id instead of wrapping round to 0, and digits of other scripts are refused.
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> id;
    } cases[] = {
        {"812", 812},       {"+42", 42},         {"0007", 7}, {"4294967295", 4294967295u},
        {"4294967296", {}}, {"99999999999", {}}, {"-42", {}}, {"", {}},
        {"+", {}},          {"++1", {}},         {"12a", {}}, {" 12", {}},
        {"1_000", {}},      {"١٢", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(installer::parse_process_id(c.text), c.id) << c.text;
}

// Both sides of a folder comparison are brought to this form: lower case, forward slashes, no
// separator at the end. A drive root becomes "c:", so adding "/" gives a prefix that fits the
// whole drive. The two separators that open a network path are kept.
TEST(ProcessPaths, Normalisation) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"(C:\Program Files\Tovrane\)", "c:/program files/tovrane"},
        {R"(C:\)", "c:"},
        {R"(C:\Apps\Tovrane//\\)", "c:/apps/tovrane"},
        {R"(\\Server\Share\TOVRANE)", "//server/share/tovrane"},
        {"C:\\ÄPPS\\ΣΟΦΙΑ", "c:/äpps/σοφια"},  // full Unicode lower-casing
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(installer::normalize_process_path(in), out) << in;
}

// A line reads id, name, path. It is selected when the id parses, the name is one of those given
// and the normalised path begins with the normalised folder plus "/". That added separator keeps
// "C:\Apps\Tovrane" from claiming "C:\Apps\Tovrane2".
TEST(ProcessSelection, Table) {
    const std::string_view line = R"(812|tovrane-core.exe|C:\Apps\Tovrane\tovrane-core.exe)";
    const struct {
        std::string_view listing;
        std::string_view folder;
        std::vector<ProcessEntry> selected;
    } cases[] = {
        // Case and trailing separator of the folder do not matter.
        {line, R"(C:\apps\tovrane\)", {{812, "tovrane-core"}}},
        // No separator after the folder text; the executable itself is not inside.
        {line, R"(C:\Apps\Tov)", {}},
        {line, R"(C:\Apps\Tovrane\tovrane-core.exe)", {}},
        {R"(812|tovrane-core.exe|C:\Apps\Tovrane2\tovrane-core.exe)", R"(C:\Apps\Tovrane)", {}},
        // No readable path, no third field.
        {"812|tovrane-core.exe|", R"(C:\Apps\Tovrane)", {}},
        {"812|tovrane-core.exe", R"(C:\Apps\Tovrane)", {}},
        // The name keeps the case the listing gave; only ASCII case is ignored.
        {R"(+42|TOVRANE-Core.exe|C:\Apps\Tovrane\bin\x.exe)", R"(C:\Apps\Tovrane)", {{42, "TOVRANE-Core"}}},
        {R"(-42|tovrane-core.exe|C:\Apps\Tovrane\x.exe)", R"(C:\Apps\Tovrane)", {}},
        {R"(|tovrane-core.exe|C:\Apps\Tovrane\x.exe)", R"(C:\Apps\Tovrane)", {}},
        {R"(12a|tovrane-core.exe|C:\Apps\Tovrane\x.exe)", R"(C:\Apps\Tovrane)", {}},
        {R"(4294967296|tovrane-core.exe|C:\Apps\Tovrane\x.exe)", R"(C:\Apps\Tovrane)", {}},
        // Only an exact lower-case ".exe" is removed.
        {R"(7|tovrane-core.EXE|C:\Apps\Tovrane\tovrane-core.EXE)", R"(C:\Apps\Tovrane)", {}},
        {R"(7|tovrane-core.exe.exe|C:\Apps\Tovrane\x)", R"(C:\Apps\Tovrane)", {}},
        // The path is the whole rest of the line, "|" included.
        {R"(9|tovrane-core.exe|C:\Apps\Tovrane\a|b\tovrane-core.exe)",
         R"(C:\Apps\Tovrane\a|b)",
         {{9, "tovrane-core"}}},
        // Blanks around fields and lines, CR LF, a last line without LF.
        {"  5 | tovrane-core.exe | C:\\Apps\\Tovrane\\c.exe  "
         "\r\n\r\n6|tovrane-core.exe|C:\\Apps\\Tovrane\\d.exe",
         R"(C:\Apps\Tovrane)",
         {{5, "tovrane-core"}, {6, "tovrane-core"}}},
        // Duplicates are kept, in listing order.
        {"3|tovrane-core.exe|C:\\A\\x.exe\n3|tovrane-core.exe|C:\\A\\x.exe\n",
         R"(C:\A)",
         {{3, "tovrane-core"}, {3, "tovrane-core"}}},
        // Other image names are not selected; a drive root holds everything on it.
        {"4|notepad.exe|C:\\A\\notepad.exe\n5|tovrane-core.exe|C:\\A\\x.exe",
         R"(C:\)",
         {{5, "tovrane-core"}}},
        // An empty folder selects nothing (a root of "" would match every "/..." path).
        {R"(5|tovrane-core.exe|\\server\share\tovrane-core.exe)", "", {}},
        {R"(5|tovrane-core.exe|\\server\share\tovrane-core.exe)", R"(\)", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(installer::select_install_processes(c.listing, c.folder, kCore), c.selected)
            << c.listing << " in " << c.folder;
    }
}

TEST(ProcessSelection, NamesAreTheGivenOnes) {
    const std::string listing =
        "1|tovrane-gui.exe|C:\\A\\g.exe\n2|Tovrane.exe|C:\\A\\t.exe\n3|tovrane-cli.exe|C:\\A\\c.exe\n";
    // The command line program is in the listing but not in this list, so it is left out here and
    // counted only with the full product list below.
    const std::string_view gui[] = {"tovrane-gui", "Tovrane"};
    EXPECT_EQ(installer::select_install_processes(listing, "C:\\A", gui),
              (std::vector<ProcessEntry>{{1, "tovrane-gui"}, {2, "Tovrane"}}));
    EXPECT_EQ(installer::select_install_processes(listing, "C:\\A", installer::kProductProcessNames).size(),
              3u);
}

// Compared as whole texts. The scripted PowerShell in process_doubles.hpp tells the two queries
// apart by the word ParentProcessId, so the first kind must not contain it and the table script
// must.
TEST(ProcessScripts, CommandTextsAreExact) {
    EXPECT_EQ(
        installer::process_list_command_text(kCore),
        R"ps(Get-CimInstance Win32_Process -Filter "Name='tovrane-core.exe'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps");
    EXPECT_EQ(
        installer::process_list_command_text(installer::kProductProcessNames),
        R"ps(Get-CimInstance Win32_Process -Filter "Name='tovrane-core.exe' OR Name='tovrane-runner.exe' OR Name='tovrane-cli.exe' OR Name='tovrane-gui.exe' OR Name='Tovrane.exe' OR Name='tovrane-updater.exe'" | ForEach-Object { "$($_.ProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps");
    EXPECT_EQ(
        product_scripts::kProcessTableScript,
        R"ps(Get-CimInstance Win32_Process | ForEach-Object { "$($_.ProcessId)|$($_.ParentProcessId)|$($_.Name)|$($_.ExecutablePath)" })ps");
    // A name that could end its quotes is never placed into the query.
    const std::string_view hostile[] = {"tovrane-core", "x' OR Name LIKE '%", "$(calc)"};
    // The two unfit names are dropped and the remaining one is still queried, which leaves the
    // same text as for kCore alone.
    EXPECT_EQ(installer::process_list_command_text(hostile), installer::process_list_command_text(kCore));
}

TEST(ProcessTable, RowsAndUnpackedGui) {
    // The roots are passed already normalised; the paths in the table are not.
    const std::vector<std::string> roots{"c:/apps/tovrane", "c:/users/me/appdata/local/temp"};
    // Rows without a usable id, parent or name are dropped (26 and 27). The others are kept even
    // when they are no unpacked GUI, with the flag false: 22 has another name, 23 lies outside the
    // roots, 24 ends in ".EXE", which is not stripped, and 25 has no path.
    const std::string table =
        "10|1|tovrane-gui.exe|C:\\Apps\\Tovrane\\tovrane-gui.exe\r\n"
        "20|10|Tovrane.exe|C:\\Users\\Me\\AppData\\Local\\Temp\\x\\Tovrane.exe\r\n"
        "21|20|TOVRANE-GUI.exe|C:\\Users\\Me\\AppData\\Local\\Temp\\x\\y.exe\r\n"
        "22|10|cmd.exe|C:\\windows\\cmd.exe\r\n"
        "23|10|Tovrane.exe|C:\\Elsewhere\\Tovrane.exe\r\n"
        "24|10|Tovrane.EXE|C:\\Apps\\Tovrane\\Tovrane.EXE\r\n"
        "25|10|Tovrane.exe\r\n"  // no path field: empty path
        "26|x|Tovrane.exe|C:\\Apps\\Tovrane\\a.exe\r\n"
        "27|10\r\n"  // no name field
        "+28|+010|Tovrane.exe|C:\\Apps\\Tovrane\\p|q.exe\r\n";
    EXPECT_THAT(
        installer::parse_process_table(table, roots),
        ElementsAre(ProcessLink{10, 1, true}, ProcessLink{20, 10, true}, ProcessLink{21, 20, true},
                    ProcessLink{22, 10, false}, ProcessLink{23, 10, false}, ProcessLink{24, 10, false},
                    ProcessLink{25, 10, false}, ProcessLink{28, 10, true}));
    // The path equals a root but is not inside it.
    EXPECT_FALSE(installer::is_unpacked_gui("Tovrane.exe", "C:\\Apps\\Tovrane", roots));
}

TEST(ProcessTable, GuiSeedsAreTovraneGuiOnly) {
    // Case is ignored, so 2 is a seed, but "Tovrane" is not: only tovrane-gui makes the installer
    // look for unpacked children.
    const std::vector<ProcessEntry> entries{
        {1, "tovrane-core"}, {2, "TOVRANE-GUI"}, {3, "Tovrane"}, {4, "tovrane-gui"}};
    EXPECT_THAT(installer::gui_pids(entries), ElementsAre(2u, 4u));
}

TEST(DescendantWalk, Table) {
    const std::uint32_t own = 99;
    // Each link holds a process id, its parent's id and whether it is an unpacked GUI. For the
    // stack row, 11 is taken before 10, so its child 31 is found before 30. In the row with the
    // installer, 99 is neither added nor followed, so its child 30 stays out too.
    const struct {
        const char* what;
        std::vector<std::uint32_t> seeds;
        std::vector<ProcessLink> table;
        std::vector<std::uint32_t> found;
    } cases[] = {
        {"a chain of unpacked GUI processes, in the order found",
         {10},
         {{20, 10, true}, {21, 20, true}},
         {20, 21}},
        {"a process of another kind ends the chain", {10}, {{22, 10, false}, {23, 22, true}}, {}},
        {"a seed or the installer is never added",
         {10, 11},
         {{11, 10, true}, {99, 10, true}, {30, 99, true}},
         {}},
        {"a pid reachable through two parents is added once",
         {10, 11},
         {{20, 10, true}, {20, 11, true}},
         {20}},
        {"a row naming itself as its parent", {10}, {{10, 10, true}}, {}},
        {"a cycle ends", {10}, {{20, 10, true}, {21, 20, true}, {20, 21, true}}, {20, 21}},
        {"later seeds are walked first (a stack)", {10, 11}, {{30, 10, true}, {31, 11, true}}, {31, 30}},
        {"no seeds", {}, {{20, 10, true}}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(installer::unpacked_gui_descendants(c.seeds, c.table, own), c.found) << c.what;
}

// stop_product_processes against scripted powershell and taskkill programs in
// the emulated system folder: exact order, tree flags and the own process.
class StopProductProcessesScripted : public ::testing::Test {
  protected:
    // Must come before system_, whose constructor writes its programs into this host's system
    // folder.
    fixtures::TempHost host_;
    process_doubles::ScriptedSystem system_;
};

TEST_F(StopProductProcessesScripted, ListingOrderTreeFlagsAndUnpackedGui) {
    // Put directly in front of "x\" below, so the rows rely on this path ending in a separator.
    const std::string temp = host::fs::temp_dir();
    // The installer's own id appears in the listing as an updater and in the table as a GUI child;
    // neither may lead to a taskkill.
    const std::uint32_t own = host::process::current_process_id();
    system_.set_listing(
        fmt::format("10|tovrane-gui.exe|C:\\Apps\\Tovrane\\tovrane-gui.exe\r\n"
                    "11|tovrane-core.exe|C:\\Apps\\Tovrane\\tovrane-core.exe\r\n"
                    "12|Tovrane.exe|C:\\Apps\\Tovrane\\Tovrane.exe\r\n"
                    "13|tovrane-runner.exe|C:\\Apps\\Tovrane\\bin\\tovrane-runner.exe\r\n"
                    "14|tovrane-cli.exe|C:\\Other\\tovrane-cli.exe\r\n"
                    "{}|tovrane-updater.exe|C:\\Apps\\Tovrane\\tovrane-updater.exe\r\n"
                    "15|tovrane-updater.exe|C:\\Apps\\Tovrane\\tovrane-updater.exe\r\n",
                    own));
    // 20 and 21 form a chain below the GUI 10. 23 looks like an unpacked GUI too, but its parent
    // 22 is cmd.exe, which ends the chain.
    system_.set_table(
        fmt::format("20|10|Tovrane.exe|{0}x\\Tovrane.exe\r\n"
                    "21|20|tovrane-gui.exe|{0}x\\tovrane-gui.exe\r\n"
                    "22|10|cmd.exe|C:\\windows\\cmd.exe\r\n"
                    "23|22|Tovrane.exe|{0}y\\Tovrane.exe\r\n"
                    "{1}|10|tovrane-gui.exe|{0}z\\tovrane-gui.exe\r\n",
                    temp, own));
    host::log::Capture log;

    installer::stop_product_processes(R"(C:\Apps\Tovrane)");

    // The listed processes come first, in listing order, then the unpacked ones. Only the core and
    // the runner are ended with their whole tree (/T). 14 lies in another folder and is left
    // alone.
    EXPECT_THAT(system_.kills(), ElementsAre("/PID 10 /F", "/PID 11 /T /F", "/PID 12 /F", "/PID 13 /T /F",
                                             "/PID 15 /F", "/PID 20 /F", "/PID 21 /F"));
    // One run for the listing and one for the table.
    EXPECT_EQ(system_.powershell_calls(), 2);
    std::vector<std::string> lines;
    for (const auto& e : log.events()) lines.push_back(e.message);
    EXPECT_THAT(
        lines,
        ElementsAre("[Uninstall] Stopping tovrane-gui (PID 10)", "[Uninstall] Stopping tovrane-core (PID 11)",
                    "[Uninstall] Stopping Tovrane (PID 12)", "[Uninstall] Stopping tovrane-runner (PID 13)",
                    "[Uninstall] Stopping tovrane-updater (PID 15)",
                    "[Uninstall] Stopping unpacked GUI process (PID 20)",
                    "[Uninstall] Stopping unpacked GUI process (PID 21)"));
}

TEST_F(StopProductProcessesScripted, NoGuiNoTable) {
    system_.set_listing("12|Tovrane.exe|C:\\Apps\\Tovrane\\Tovrane.exe\r\n");
    system_.set_table("20|12|Tovrane.exe|C:\\Apps\\Tovrane\\x\\Tovrane.exe\r\n");
    installer::stop_product_processes(R"(C:\Apps\Tovrane)");
    EXPECT_THAT(system_.kills(), ElementsAre("/PID 12 /F"));
    // "Tovrane" is no GUI seed, so the table is not asked for, and its row 20 goes unnoticed.
    EXPECT_EQ(system_.powershell_calls(), 1);
}

TEST_F(StopProductProcessesScripted, PowerShellMissing) {
    system_.break_powershell();
    host::log::Capture log;
    installer::stop_product_processes(R"(C:\Apps\Tovrane)");
    // Without a listing nothing is ended. The failure is logged as a single warning, and the call
    // still returns normally.
    EXPECT_THAT(system_.kills(), IsEmpty());
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, host::log::Level::Warn);
    EXPECT_THAT(events[0].message, ::testing::StartsWith("[Uninstall] Cannot list processes: "));
    EXPECT_THAT(events[0].message, ::testing::HasSubstr("(os error "));
}

TEST_F(StopProductProcessesScripted, TableUnavailable) {
    system_.set_listing("10|tovrane-gui.exe|C:\\Apps\\Tovrane\\tovrane-gui.exe\r\n");
    // The first run answers with the listing and then replaces the script with something that
    // cannot be started, so the request for the table is the one that fails.
    system_.break_powershell_after(1);
    host::log::Capture log;
    installer::stop_product_processes(R"(C:\Apps\Tovrane)");
    EXPECT_THAT(system_.kills(), ElementsAre("/PID 10 /F"));
    // The warning comes before the message about stopping 10, so the table is read before anything
    // is ended. Its failure costs only the search for unpacked processes.
    EXPECT_TRUE(log.events().size() == 2 && log.events()[0].level == host::log::Level::Warn &&
                log.events()[0].message.starts_with("[Uninstall] Cannot list child processes: "));
}

// The real thing: fake program copies in two install folders, listed by the
// powershell stand-in from /proc and ended by the taskkill stand-in.
TEST(StopProductProcesses, RealProcessesOfOneInstallOnly) {
    fixtures::TempHost host;
    const std::string here = R"(C:\Apps\Tovrane)";
    // Begins with the same text as the first folder, so a comparison without a separator would end
    // these processes as well.
    const std::string other = R"(C:\Apps\Tovrane2)";
    const std::string unpacked_dir = host::winpath::join(host::fs::temp_dir(), "tovrane-gui-unpacked");

    // The listing cannot select this one by name, so it ends only because the core that started it
    // is stopped with its tree.
    const auto helper = fixtures::install_fake_program(here, "helper.exe");  // no product name
    fixtures::FakeProgram core(fixtures::install_fake_program(here, "tovrane-core.exe"), {.child = helper});
    // The GUI is stopped without its tree, so its child in the temporary folder has to be found
    // through the table of parent ids.
    fixtures::FakeProgram unpacked_gui_seed(
        fixtures::install_fake_program(here, "tovrane-gui.exe"),
        {.child = fixtures::install_fake_program(unpacked_dir, "Tovrane.exe")});
    fixtures::FakeProgram updater(fixtures::install_fake_program(here, "tovrane-updater.exe"));
    fixtures::FakeProgram cli(fixtures::install_fake_program(here, "tovrane-cli.exe"));
    // Not this install's: another folder, and an unpacked GUI nobody of this install started.
    fixtures::FakeProgram other_core(fixtures::install_fake_program(other, "tovrane-core.exe"));
    fixtures::FakeProgram other_gui(fixtures::install_fake_program(other, "Tovrane.exe"));
    fixtures::FakeProgram stray_unpacked(fixtures::install_fake_program(unpacked_dir, "tovrane-gui.exe"));

    host::log::Capture log;
    installer::stop_product_processes(here);

    // The ids include both children. Each is waited for, because a process need not be gone at the
    // moment taskkill returns.
    for (pid_t pid : {core.pid(), core.child_pid(), unpacked_gui_seed.pid(), unpacked_gui_seed.child_pid(),
                      updater.pid(), cli.pid()})
        EXPECT_TRUE(fixtures::wait_until_ended(pid)) << pid;
    for (pid_t pid : {other_core.pid(), other_gui.pid(), stray_unpacked.pid()})
        EXPECT_TRUE(fixtures::process_running(pid)) << pid;
    EXPECT_TRUE(log.contains(host::log::Level::Info,
                             fmt::format("[Uninstall] Stopping tovrane-core (PID {})", core.pid())));
    EXPECT_TRUE(log.contains(host::log::Level::Info,
                             fmt::format("[Uninstall] Stopping tovrane-updater (PID {})", updater.pid())));
    EXPECT_TRUE(log.contains(
        host::log::Level::Info,
        fmt::format("[Uninstall] Stopping unpacked GUI process (PID {})", unpacked_gui_seed.child_pid())));
}

// The powershell stand-in answers from /proc as Windows would.
TEST(ProcessListing, StandInReportsWindowsPathsAndFullNames) {
    fixtures::TempHost host;
    // Written in capitals to show that the query ignores case, while the listing gives the name as
    // the file has it.
    const std::string_view updater_name[] = {"TOVRANE-UPDATER"};
    fixtures::FakeProgram updater(
        fixtures::install_fake_program(R"(C:\Apps\Tovrane)", "tovrane-updater.exe"));
    // An executable deleted while it runs is still listed, without " (deleted)".
    const auto gone = fixtures::install_fake_program(R"(C:\Apps\Old)", "tovrane-updater.exe");
    fixtures::FakeProgram deleted(gone);
    // Removed only after the program has started, since the copy is needed to start it.
    host::fs::remove_file(gone);

    const std::string listing = installer::list_processes_by_name(updater_name);
    // The image name comes from the path: "tovrane-updater" is cut at 15 bytes in comm.
    EXPECT_THAT(listing,
                ::testing::HasSubstr(fmt::format(
                    "{}|tovrane-updater.exe|C:\\Apps\\Tovrane\\tovrane-updater.exe\r\n", updater.pid())));
    EXPECT_THAT(listing,
                ::testing::HasSubstr(fmt::format(
                    "{}|tovrane-updater.exe|C:\\Apps\\Old\\tovrane-updater.exe\r\n", deleted.pid())));
    // Both updaters are in the listing; the folder is what separates them.
    EXPECT_EQ(installer::select_install_processes(listing, R"(C:\Apps\Tovrane)", updater_name),
              (std::vector<ProcessEntry>{{static_cast<std::uint32_t>(updater.pid()), "tovrane-updater"}}));
    EXPECT_THAT(installer::list_processes_by_name(kCore),
                ::testing::Not(::testing::HasSubstr("tovrane-updater")));
}

// Processes start and end all the time: one that ends while the listing
// walks /proc is left out, and the listing still holds every other process
// (the daemon stop takes a listing without its daemon as the daemon gone).
TEST(ProcessListing, ProcessesEndingDuringTheWalkLeaveTheRestListed) {
    fixtures::TempHost host;
    fixtures::FakeProgram core(fixtures::install_fake_program(R"(C:\Apps\Tovrane)", "tovrane-core.exe"));
    // The complete line with its CR LF, so a row cut short does not count as listed.
    const std::string line =
        fmt::format("{}|tovrane-core.exe|C:\\Apps\\Tovrane\\tovrane-core.exe\r\n", core.pid());
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    // Two threads keep processes starting and ending; more only starve the
    // listings of a small machine.
    for (int i = 0; i < 2; ++i) {
        churn.emplace_back([&stop] {
            // posix_spawn takes pointers to writable characters, so the name is an array and not a
            // literal.
            char name[] = "true";
            char* argv[] = {name, nullptr};
            while (!stop) {
                pid_t pid = 0;
                if (::posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0)
                    continue;
                // Collecting the child matters: without it, ended processes would stay in /proc as
                // zombies and pile up for as long as the loop runs.
                int status = 0;
                ::waitpid(pid, &status, 0);
            }
        });
    }
    // Each listing starts PowerShell's stand-in: as many as ten seconds
    // allow, and at least twenty however busy the machine is.
    constexpr int kMinListings = 20;
    constexpr int kMaxListings = 200;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int listings = 0;
    int whole = 0;
    std::string first_bad;
    // Runs until ten seconds are over, but for no fewer than 20 and no more than 200 listings. At
    // one second each, the time is up after ten listings and the loop still goes on to 20.
    for (; listings < kMaxListings && (listings < kMinListings || std::chrono::steady_clock::now() < until);
         ++listings) {
        const std::string listing = installer::list_processes_by_name(kCore);
        if (listing.find(line) != std::string::npos)
            ++whole;
        else if (first_bad.empty())
            first_bad = listing.empty() ? "(empty)" : listing;
    }
    // The threads must be stopped and joined before the vector goes away, because destroying a
    // thread that is still joinable ends the whole program.
    stop = true;
    for (auto& t : churn) t.join();
    // Not one listing may miss the core, which runs throughout.
    EXPECT_EQ(whole, listings) << first_bad;
}

}  // namespace
