// The product's process, PowerShell and shortcut work run for real under
// Wine, through the Windows builds of the stand-ins that the fixture put into
// the prefix's system32 (Wine's own powershell succeeds at any script, its
// tasklist prints nothing, its taskkill has no /T).
#include <windows.h>

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_process.hpp"
#include "fixtures/outcome.hpp"
#include "host/fs.hpp"
#include "host/powershell.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"
#include "product_scripts/process_list.hpp"
#include "product_scripts/python_download.hpp"
#include "product_scripts/shortcut_cleanup.hpp"
#include "product_scripts/shortcut_create.hpp"
#include "temp_folder.hpp"

namespace process = host::process;
using host::win32::narrow;
using host::win32::widen;

namespace {

using fixtures::Fake;
using fixtures::install_fake;

// Replaces the first occurrence only and returns the text unchanged when there is none. For
// example, "a{}b{}" with "x" gives "axb{}".
std::string replace_first(const std::string& text, std::string_view what, std::string_view with) {
    const auto at = text.find(what);
    if (at == std::string::npos)
        return text;
    return text.substr(0, at) + std::string(with) + text.substr(at + what.size());
}

// The by-name query as the uninstall builds it from the product's pieces.
std::string list_script(const std::vector<std::string>& names) {
    namespace scripts = product_scripts;
    std::string filter;
    for (const auto& name : names) {
        // The join text goes in front of each name but the first, so none is left dangling at
        // either end.
        if (!filter.empty())
            filter += scripts::kProcessNameJoin;
        filter += replace_first(std::string(scripts::kProcessNameFilter), "{}", name);
    }
    return replace_first(std::string(scripts::kProcessListScript), "{}", filter);
}

// Goes through the product's own command builder, so the tests also cover how a script is handed
// to PowerShell. Values given in env reach the script as environment variables and never become
// part of its text.
process::Output powershell(std::string script, std::vector<std::pair<std::string, std::string>> env = {}) {
    return process::run(host::powershell::command(std::move(script), std::move(env)));
}

// The tests pass bare names such as "taskkill", which leaves finding the program to the normal
// search. Each argument stays separate, so one with blanks, such as "PID eq 12", arrives whole.
process::Output run(std::string program, std::vector<std::string> args) {
    process::Command command;
    command.program = std::move(program);
    for (auto& a : args) command.args.emplace_back(std::move(a));
    return process::run(command);
}

// Compares text with letter case ignored, as Windows does for names. Nothing else is evened out:
// "C:/a" and "C:\a" count as different.
bool same_path(const std::string& a, const std::string& b) {
    return host::text::to_lower(a) == host::text::to_lower(b);
}

}  // namespace

TEST(WindowsStandIns, TheByNameListingShowsAStartedProcessWithItsFullPath) {
    fixtures::TempFolder folder;
    const std::string exe = install_fake(folder.path(), "tovrane-runner.exe");
    // Declared after the folder and therefore destroyed before it, while the folder with its
    // executable still exists. The other tests keep the same order.
    Fake runner(exe);

    // Two names are asked for although only the second was started, so the query also goes through
    // the joined filter.
    const auto out = powershell(list_script({"tovrane-cli", "tovrane-runner"}));
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::vector<std::string> ours;
    for (const auto& line : fixtures::lines(out.out, "\r\n")) {
        // rfind with position 0 tests only the start of the line. The bar after the id matters:
        // without it, id 12 would also match a row for 123.
        if (line.rfind(std::to_string(runner.pid()) + "|", 0) == 0)
            ours.push_back(line);
        // Only the names asked for, in pid|name|path form.
        const auto bar = line.find('|');
        ASSERT_NE(bar, std::string::npos) << line;
        // Cuts out the text between the two bars. In "12|a.exe|C:\a.exe" the first bar is at 2 and
        // the second at 8, so 8 - 2 - 1 = 5 characters from position 3 give "a.exe".
        const std::string name =
            host::text::to_lower(line.substr(bar + 1, line.find('|', bar + 1) - bar - 1));
        EXPECT_TRUE(name == "tovrane-cli.exe" || name == "tovrane-runner.exe") << line;
    }
    ASSERT_EQ(ours.size(), 1u) << out.out;
    // Drops the id and leaves name|path. A Windows path cannot contain a bar, so splitting at the
    // first one left is unambiguous.
    const auto fields = ours[0].substr(ours[0].find('|') + 1);
    EXPECT_TRUE(same_path(fields.substr(0, fields.find('|')), "tovrane-runner.exe")) << ours[0];
    EXPECT_TRUE(same_path(fields.substr(fields.find('|') + 1), exe)) << ours[0];
}

TEST(WindowsStandIns, TheProcessTableNamesEachProcessParent) {
    fixtures::TempFolder folder;
    const std::string child = install_fake(folder.path(), "tovrane-gui.exe");
    // With --child the fake starts the second program itself, which makes it the real parent in
    // the system's process table.
    Fake parent(install_fake(folder.path(), "tovrane-core.exe"), {"--child", child});

    const auto out = powershell(std::string(product_scripts::kProcessTableScript));
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // A row has the form pid|parent|name|path. Starting from both ids, the search finds the
    // child's row only if its parent is reported correctly.
    const std::string row = std::to_string(parent.child_pid()) + "|" + std::to_string(parent.pid()) + "|";
    bool found = false;
    for (const auto& line : fixtures::lines(out.out, "\r\n")) {
        if (line.rfind(row, 0) == 0) {
            found = true;
            const std::string rest = line.substr(row.size());
            EXPECT_TRUE(same_path(rest, "tovrane-gui.exe|" + child)) << line;
        }
    }
    // Without this check a listing that lacks the row would pass, because the comparison in the
    // loop would never run.
    EXPECT_TRUE(found) << out.out;
}

TEST(WindowsStandIns, PowerShellRefusesAScriptTheProductNeverSends) {
    // Wine's own powershell would answer 0 to each of these.
    fixtures::TempFolder folder;
    const std::string victim = folder / "keep.txt";
    host::fs::write_file(victim, "x");
    // The scripts are an unrelated command, a known script with one more statement after it, a
    // shortened query and no script at all. The second shows that the whole text has to match and
    // not just its beginning.
    for (const std::string& script : {
             std::string("Remove-Item -LiteralPath ") + host::powershell::quote_literal(victim),
             list_script({"tovrane-core"}) + "; Remove-Item x",
             std::string("Get-CimInstance Win32_Process"),
             std::string(""),
         }) {
        const auto out = powershell(script);
        EXPECT_EQ(out.exit_code, 1) << script;
        EXPECT_EQ(out.out, "") << script;
    }
    // The exit code alone would not show that nothing ran. The file named by the first script must
    // still exist.
    EXPECT_TRUE(host::fs::exists(victim));
}

TEST(WindowsStandIns, TaskkillEndsOneProcessOrItsWholeTree) {
    fixtures::TempFolder folder;
    const std::string child = install_fake(folder.path(), "helper.exe");
    // Both parents start their own copy of the same helper, so what happens to one child says
    // nothing about the other.
    Fake alone(install_fake(folder.path(), "one.exe"), {"--child", child});
    Fake tree(install_fake(folder.path(), "two.exe"), {"--child", child});

    auto out = run("taskkill", {"/PID", std::to_string(alone.pid()), "/F"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(alone.ends());
    EXPECT_TRUE(alone.child_running());  // without /T the child stays

    out = run("taskkill", {"/PID", std::to_string(tree.pid()), "/T", "/F"});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_TRUE(tree.ends());
    EXPECT_TRUE(tree.child_ends());
    // With /T the output also reports each child together with its parent's id, which shows that
    // the child was ended as part of the tree.
    EXPECT_NE(out.out.find("(child process of PID " + std::to_string(tree.pid()) + ")"), std::string::npos)
        << out.out;
}

TEST(WindowsStandIns, TaskkillRefusesOtherShapesAndWhatCouldEndMore) {
    fixtures::TempFolder folder;
    Fake program(install_fake(folder.path(), "x.exe"));
    const std::string pid = std::to_string(program.pid());
    // Each row departs from the accepted form, /PID with one number and /F. An image name could
    // match several processes, a signed number is no plain id, and 4294967296 is 2^32, which would
    // wrap to 0 if cut to 32 bits.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/PID", pid},  // no /F
             {"/IM", "x.exe", "/F"},
             {"/PID", pid, "/PID", pid, "/F"},
             {"/PID", pid, "/F", "/X"},
             {"/PID", "+" + pid, "/F"},
             {"/PID", "0", "/F"},
             {"/PID", "4294967296", "/F"},
         }) {
        const auto out = run("taskkill", args);
        // Refusal is exit code 1 with no output, distinct from the 128 for a process that does not
        // exist. Every row has at least two arguments, so args[1] can be printed.
        EXPECT_EQ(out.exit_code, 1) << args[1];
        EXPECT_EQ(out.out, "") << args[1];
    }
    EXPECT_TRUE(program.running());

    // No such process (Wine hands out low ids and reuses them at once, so an
    // ended process's id could already name another).
    const auto out = run("taskkill", {"/PID", "2147483644", "/F"});
    EXPECT_EQ(out.exit_code, 128) << out.err;
    EXPECT_EQ(out.err, "ERROR: The process \"2147483644\" not found.\n");
}

TEST(WindowsStandIns, TasklistShowsARunningPidAndTheNoticeOnceItEnded) {
    fixtures::TempFolder folder;
    Fake fake(install_fake(folder.path(), "waited.exe"));
    const std::string pid = std::to_string(fake.pid());

    auto out = run("tasklist", {"/FI", "PID eq " + pid});
    EXPECT_EQ(out.exit_code, 0) << out.err;
    const auto rows = fixtures::lines(out.out, "\r\n");
    // rows[3] is read next, so a shorter output has to stop the test here.
    ASSERT_EQ(rows.size(), 4u) << out.out;  // blank line, header, rule, the row
    EXPECT_EQ(rows[3].rfind("waited.exe ", 0), 0u) << rows[3];
    // The blanks on both sides keep the id from matching inside a longer number.
    EXPECT_NE(rows[3].find(" " + pid + " "), std::string::npos) << rows[3];

    // Ended, with its id still held so that no other process can take it.
    fake.end();
    out = run("tasklist", {"/FI", "PID eq " + pid});
    // The exit code is 0 whether the process runs or not, so a caller can tell the two apart only
    // by the text.
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_EQ(out.out, "INFO: No tasks are running which match the specified criteria.\r\n");
    EXPECT_EQ(out.out.find_first_of("0123456789"), std::string::npos);  // nothing for find to match

    // Only the "PID eq" filter is answered. Another comparison or an unknown switch is refused and
    // not taken for an empty result.
    EXPECT_EQ(run("tasklist", {"/FI", "PID lt 5"}).exit_code, 1);
    EXPECT_EQ(run("tasklist", {"/X"}).exit_code, 1);
}

TEST(WindowsStandIns, TimeoutWaitsTheSecondsGiven) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run("timeout", {"/t", "1", "/nobreak"}).exit_code, 0);
    // The bound is 900 ms and not the full second, which leaves room for timer granularity. The
    // steady clock does not jump when the system time is changed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    // A value that is no number, one that is too large, a missing one and a repeated switch must
    // each be refused.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"/t", "x"}, {"/t", "100000"}, {"/t"}, {"/t", "1", "/t", "2"}}) {
        EXPECT_EQ(run("timeout", args).exit_code, 1) << args.size();
    }
}

namespace {

// COM on the test's thread, for reading shortcuts back.
struct ComScope {
    // COM has to be initialised on each thread that uses it, and interfaces must be released
    // before it is closed. The scope object therefore has to outlive every shortcut that is read.
    ComScope() { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComScope() { ::CoUninitialize(); }
};

// Holds copies of the link's texts, so they stay valid after the COM objects are released.
struct ShortcutRead {
    std::string target, working_directory, description;
};

// Returns nullopt if the link object cannot be created or the file cannot be loaded. The result is
// filled only after both have worked.
std::optional<ShortcutRead> read_shortcut(const std::string& lnk) {
    IShellLinkW* link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&link))))
        return std::nullopt;
    IPersistFile* file = nullptr;
    std::optional<ShortcutRead> result;
    // Loading goes through IPersistFile, a second interface of the same object. The && order
    // ensures that Load is called only once that pointer is set.
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))) &&
        SUCCEEDED(file->Load(widen(lnk).c_str(), STGM_READ))) {
        // Zeroed, so a text the link does not supply reads as empty. The path buffers are longer
        // than MAX_PATH because temporary folders can be deep.
        wchar_t target[MAX_PATH * 4] = {}, folder[MAX_PATH * 4] = {}, description[1024] = {};
        // SLGP_RAWPATH returns the target as stored in the link, without expanding environment
        // variables.
        link->GetPath(target, MAX_PATH * 4, nullptr, SLGP_RAWPATH);
        link->GetWorkingDirectory(folder, MAX_PATH * 4);
        link->GetDescription(description, 1024);
        result = ShortcutRead{narrow(target), narrow(folder), narrow(description)};
    }
    // QueryInterface added a reference of its own, so both pointers are released separately. file
    // is still null if that call failed.
    if (file)
        file->Release();
    link->Release();
    return result;
}

}  // namespace

TEST(WindowsStandIns, ShortcutsAreRealShellLinksAndOnlyTheInstallsAreRemoved) {
    ComScope com;
    fixtures::TempFolder folder;
    // A quote and non-ASCII letters in the paths: literals must survive as
    // values, never as script text.
    const std::string install = folder / "Bob's Tovrané";
    const std::string menu = folder / "Start Menu Tovrane";
    host::fs::create_dirs(install);
    host::fs::create_dirs(menu);
    const std::string target = host::winpath::join(install, "Tovrane.exe");
    host::fs::write_file(target, "MZ");
    // This link lies in the menu folder, the next one elsewhere with the same target, and the last
    // points to a program outside the install folder. Cleanup has to treat the last one
    // differently.
    const std::string ours = host::winpath::join(menu, "Tovrane.lnk");
    const std::string desktop = folder / "Tovrane on the desktop.lnk";
    const std::string foreign = folder / "Other.lnk";

    for (const auto& [lnk, to] : {std::pair{ours, target}, std::pair{desktop, target},
                                  std::pair{foreign, host::winpath::join(folder.path(), "Other.exe")}}) {
        // The values are link, target, working folder and description. PowerShell takes curly
        // single quotes for string delimiters too, so the description would end its literal early
        // if they were not escaped. The foreign link also gets the install folder as its working
        // folder, so only its target sets it apart.
        const auto out = powershell(host::powershell::fill_template(product_scripts::kShortcutCreateScript,
                                                                    {lnk, to, install, "Tovrane ‘suite’"}));
        ASSERT_EQ(out.exit_code, 0) << out.err;
    }
    const auto read = read_shortcut(ours);
    ASSERT_TRUE(read);
    EXPECT_TRUE(same_path(read->target, target)) << read->target;
    EXPECT_TRUE(same_path(read->working_directory, install)) << read->working_directory;
    EXPECT_EQ(read->description, "Tovrane ‘suite’");

    // Not a shortcut name: refused as the shell object refuses it.
    EXPECT_EQ(powershell(host::powershell::fill_template(product_scripts::kShortcutCreateScript,
                                                         {folder / "x.txt", target, install, ""}))
                  .exit_code,
              1);
    EXPECT_FALSE(host::fs::exists(folder / "x.txt"));

    // The install folder ends in a backslash and the link list in a bar. Neither may matter: the
    // links must still match, and the empty last entry must produce no row.
    const auto out = powershell(std::string(product_scripts::kShortcutCleanupScript),
                                {{"TOVRANE_INSTALL_DIR", install + "\\"},
                                 {"TOVRANE_LNKS", desktop + "|" + foreign + "|"},
                                 {"TOVRANE_DIRS", menu}});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // The order is part of the check. Links given by name come first, then those found in the
    // listed folder, then the folder itself, which can go only once it is empty. The menu link was
    // never named, so its row shows that the folder was searched.
    EXPECT_EQ(fixtures::lines(out.out, "\r\n"),
              (std::vector<std::string>{
                  "removed|" + desktop,
                  "kept|" + foreign + "|" + host::winpath::join(folder.path(), "Other.exe"),
                  "removed|" + ours,
                  "removed|" + menu,
              }));
    EXPECT_FALSE(host::fs::exists(desktop));
    EXPECT_FALSE(host::fs::exists(menu));
    EXPECT_TRUE(host::fs::exists(foreign));
}

TEST(WindowsStandIns, TheDownloadScriptFetchesIntoItsFileAndLeavesNoneOnAnError) {
    // The fake daemon's /health answer stands in for the archive.
    fixtures::TempFolder folder;
    // Port 0 leaves the choice to the system, so the real port is read back from the fake for the
    // address.
    Fake server(install_fake(folder.path(), "server.exe"), {"--serve", "0"});
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
    // A bracket in the name: -OutFile is a wildcard pattern, escaped with a backtick.
    const std::string file = folder / "python[3].zip";
    // Unescaped, "[3]" would be a wildcard set matching the single character 3. Each opening
    // bracket gets a backtick, and the file must appear under its plain name.
    const std::string pattern = folder / "python`[3`].zip";
    const auto download = [&](const std::string& url) {
        return powershell(
            host::powershell::fill_template(product_scripts::kPythonDownloadScript, {url, pattern}));
    };

    auto out = download(base + "/health");
    ASSERT_EQ(out.exit_code, 0) << out.err;
    // The answer holds the server's own process id, so it can only have come from this server.
    EXPECT_EQ(host::fs::read_file(file), "{\"pid\":" + std::to_string(server.pid()) + ",\"status\":\"ok\"}");

    // The good download has to go first, so that the absence checked after the 404 says something
    // about the failed one.
    host::fs::remove_file(file);
    out = download(base + "/missing");
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_EQ(out.err, "Invoke-WebRequest : The remote server returned an error: (404).\r\n");
    EXPECT_FALSE(host::fs::exists(file));

    // A scheme other than HTTP must fail as well, and again without leaving a file.
    EXPECT_EQ(download("ftp://127.0.0.1/x").exit_code, 1);
    EXPECT_FALSE(host::fs::exists(file));
}
