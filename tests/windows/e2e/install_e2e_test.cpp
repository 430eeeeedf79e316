// A whole install under Wine, then its console uninstall.
//
// WineInstall: the installer's core (tovrane-installer-commands.exe, the
// test build's trust, no window) installs a release with a game module, an
// extension and the fake portable Python from the Linux-side release server,
// through the wizard's commands; the install is then read back the way
// Windows shows it: files, the uninstall entry (Wine's reg.exe), the two
// shortcuts (IShellLinkW) and installed-manifest.json.
//
// WineUninstall (after WineInstall, in the same prefix): the product's
// tovrane-installer.exe, as the installed copy, runs --uninstall --silent
// while this install's daemon and another registered install's daemon run.
//
// WineUninstallGuard (after WineUninstall): the product, left in a known
// folder of the profile or of the public profile beside a stub Tovrane.exe or
// alone, runs --uninstall --silent: the folder and what the user keeps there
// stay, also when an uninstall entry names the folder; in a folder that only
// a planted tovrane-core.exe makes look like an install, no record names it
// and it stays. An install folder whose name holds "%" or that keeps a link
// the uninstall could not remove sends the cleanup script nowhere else.
#include <windows.h>

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e_support.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/winpath.hpp"

namespace {

using host::winpath::join;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Known to both runs: WineUninstall removes what WineInstall made.
const std::string kInstall = "C:\\tovrane-e2e\\installed\\Tovrane";
const std::string kOther = "C:\\tovrane-e2e\\installed\\Other";
const std::string kUninstallKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
const std::string kOtherEntry = "Tovrane-e2e0beef";
const std::string kGuardEntry = "Tovrane-e2e0face";

std::wstring wide(std::string_view text) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string utf8(std::wstring_view text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr,
                        nullptr);
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines the Linux-side release server printed (ORIGIN=..., READY); it
// names itself localhost, which Wine's TLS can match in its certificate.
std::map<std::string, std::string> release_server() {
    std::map<std::string, std::string> values;
    const std::string file = e2e::program_from("TOVRANE_E2E_SERVER_LINES");
    for (const std::string& line : lines_of(host::fs::read_file(file))) {
        const auto equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// What the release server wrote on standard error (server.err beside its
// lines): when a run finds the server gone, it tells who stopped it.
std::string release_server_log() {
    std::string file = e2e::program_from("TOVRANE_E2E_SERVER_LINES");
    file = file.substr(0, file.find_last_of('\\') + 1) + "server.err";
    try {
        return "\nthe release server's log:\n" + host::fs::read_file(file);
    } catch (const std::exception& e) {
        return std::string("\nno log of the release server: ") + e.what();
    }
}

// Wine's reg.exe query of the uninstall key: key -> value name -> data.
using RegistryValues = std::map<std::string, std::map<std::string, std::string>>;
RegistryValues uninstall_entries() {
    const auto out = e2e::run("reg", {"query", kUninstallKey, "/s"});
    RegistryValues keys;
    std::string key;
    for (const std::string& line : lines_of(out.out)) {
        if (line.starts_with("HKEY_")) {
            key = line.substr(line.rfind('\\') + 1);
            keys[key];
            continue;
        }
        // "    <name>    <type>    <data>"
        if (!line.starts_with("    ") || key.empty())
            continue;
        const std::string rest = line.substr(4);
        const auto a = rest.find("    ");
        if (a == std::string::npos)
            continue;
        const auto b = rest.find("    ", a + 4);
        keys[key][rest.substr(0, a)] = b == std::string::npos ? "" : rest.substr(b + 4);
    }
    return keys;
}

// The suite's entries whose InstallLocation is `folder`.
std::vector<std::string> entries_for(const RegistryValues& keys, const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& [name, values] : keys) {
        const auto location = values.find("InstallLocation");
        if ((name == "Tovrane" || name.starts_with("Tovrane-")) && location != values.end() &&
            _stricmp(location->second.c_str(), folder.c_str()) == 0)
            names.push_back(name);
    }
    return names;
}

std::string known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path)))
        out = utf8(path);
    CoTaskMemFree(path);
    return out;
}

struct Shortcut {
    std::string target, working_dir, description;
};

// A .lnk file read back through the shell's own link object.
std::optional<Shortcut> read_shortcut(const std::string& file) {
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link))))
        return std::nullopt;
    std::optional<Shortcut> result;
    IPersistFile* persist = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)))) {
        if (SUCCEEDED(persist->Load(wide(file).c_str(), STGM_READ))) {
            wchar_t text[MAX_PATH * 2] = {};
            Shortcut s;
            if (SUCCEEDED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH)))
                s.target = utf8(text);
            text[0] = 0;
            if (SUCCEEDED(link->GetWorkingDirectory(text, MAX_PATH * 2)))
                s.working_dir = utf8(text);
            text[0] = 0;
            if (SUCCEEDED(link->GetDescription(text, MAX_PATH * 2)))
                s.description = utf8(text);
            result = s;
        }
        persist->Release();
    }
    link->Release();
    return result;
}

class Com {
  public:
    Com() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Com() { CoUninitialize(); }
};

std::string data_folder() {
    return join(host::env::get("APPDATA").value_or(""), "tovrane");
}

// Entries of an earlier run of these tests in this prefix (one that stopped
// half way) would make this install a second one.
void forget_earlier_runs() {
    for (const auto& [name, values] : uninstall_entries()) {
        const auto location = values.find("InstallLocation");
        if (location != values.end() && location->second.starts_with("C:\\tovrane-e2e\\"))
            (void)e2e::run("reg", {"delete", kUninstallKey + "\\" + name, "/f"});
    }
    for (const std::string& folder : {std::string("C:\\tovrane-e2e\\installed"), data_folder()})
        if (host::fs::exists(folder))
            host::fs::remove_tree(folder);
}

TEST(WineInstall, InstallsTheReleaseThroughTheWizardCommands) {
    const std::string runner = e2e::program_from("TOVRANE_INSTALLER_COMMANDS");
    auto server = release_server();
    ASSERT_FALSE(server["ORIGIN"].empty())
        << "the release server's lines are missing" << release_server_log();
    forget_earlier_runs();

    const std::string work = e2e::fresh_folder("install-commands");
    const std::string commands = join(work, "commands.jsonl");
    std::string text;
    for (const json& c :
         {json{{"command", "set_language"}, {"args", {{"language", "ko"}}}},
          json{{"command", "set_install_path"}, {"args", {{"path", kInstall}}}},
          json{{"command", "set_selected_modules"}, {"args", {{"modules", {"alpha"}}}}},
          json{{"command", "set_shortcut_options"}, {"args", {{"desktop", true}, {"startMenu", true}}}},
          json{{"command", "get_available_modules"}}, json{{"command", "fetch_latest_release"}},
          json{{"command", "start_install"}}})
        text += c.dump() + "\n";
    host::fs::write_file(commands, text);

    const auto out = e2e::run(runner, {"--run-commands", host::process::Arg::path(commands)},
                              {{"TOVRANE_TEST_RELEASE_URL", server["ORIGIN"]},
                               {"TOVRANE_TEST_RELEASE_KEY", server["PUBLIC_KEY"]},
                               {"TOVRANE_TEST_CA_FILE", e2e::windows_path_of(server["CA_FILE"])},
                               {"TOVRANE_PYTHON_URL", server["PYTHON_URL"]},
                               {"TOVRANE_PYTHON_SHA256", server["PYTHON_SHA256"]}});
    ASSERT_EQ(out.exit_code, 0) << out.err << release_server_log();

    std::vector<std::string> answers;
    json last;
    for (const std::string& line : lines_of(out.out)) {
        if (line.starts_with("ANSWER ")) {
            const auto end = line.find(' ', line.find(' ', 7) + 1);
            answers.push_back(line.substr(7, end - 7));
        } else if (line.starts_with("EVENT install:progress ")) {
            last = json::parse(line.substr(23));
        }
    }
    EXPECT_THAT(answers, ElementsAre("set_language ok", "set_install_path ok", "set_selected_modules ok",
                                     "set_shortcut_options ok", "get_available_modules ok",
                                     "fetch_latest_release ok", "start_install ok"))
        << out.out << release_server_log();
    ASSERT_EQ(last.value("step", ""), "complete") << out.out << out.err;
    // Five core components, the module, its extension and the portable
    // Python, and no problem to list.
    EXPECT_EQ(last["message"], "8 components installed!") << out.err;
    EXPECT_THAT(last["installed_components"].get<std::vector<std::string>>(),
                ElementsAre("cli", "gui", "locales", "tovrane-core", "updater", "module:alpha",
                            "extension:lima-tools", "runtime:python"));

    // The files, where the release put them.
    for (const char* name : {"tovrane-core.exe", "tovrane-gui.exe", "cli.bin", "locales.bin", "updater.bin"})
        EXPECT_TRUE(host::fs::is_file(join(kInstall, name))) << name;
    EXPECT_TRUE(host::fs::is_file(join(kInstall, "tovrane-installer.exe")));  // the uninstaller's copy
    // The Python runtime beside them: the fake interpreter unpacked by tar, its
    // environment made by it.
    EXPECT_TRUE(host::fs::is_file(join(kInstall, "python-standalone\\python\\python.exe")));
    EXPECT_TRUE(host::fs::is_file(join(kInstall, "python-env\\Scripts\\python.exe")));
    EXPECT_EQ(host::fs::read_file(join(data_folder(), "modules\\alpha\\module.json")), "{}");
    EXPECT_TRUE(host::fs::is_file(join(data_folder(), "extensions\\lima_tools\\ext.py")));
    const json settings = json::parse(host::fs::read_file(join(data_folder(), "config.json")));
    EXPECT_EQ(settings["gui"]["language"], "ko");

    // The record of the core components and their versions.
    EXPECT_EQ(json::parse(host::fs::read_file(join(data_folder(), "installed-manifest.json"))),
              json({{"cli", "1.3.0"},
                    {"gui", "1.3.0"},
                    {"locales", "1.3.0"},
                    {"tovrane-core", "1.3.0"},
                    {"updater", "1.3.0"}}));

    // The uninstall entry, as Windows lists it.
    const RegistryValues keys = uninstall_entries();
    const auto mine = entries_for(keys, kInstall);
    ASSERT_EQ(mine.size(), 1u);
    const auto& entry = keys.at(mine.front());
    EXPECT_EQ(entry.at("DisplayVersion"), "1.3.0");
    EXPECT_EQ(entry.at("Publisher"), "Quillfen");
    EXPECT_EQ(entry.at("UninstallString"), "\"" + join(kInstall, "tovrane-installer.exe") + "\" --uninstall");
    EXPECT_EQ(entry.at("DisplayIcon"), join(kInstall, "tovrane-gui.exe"));
    EXPECT_EQ(entry.at("NoModify"), "0x1");
    EXPECT_EQ(entry.at("NoRepair"), "0x1");
    EXPECT_TRUE(entry.contains("EstimatedSize"));

    // Both shortcuts, named in the chosen language, start the GUI.
    Com com;
    const std::string gui = join(kInstall, "tovrane-gui.exe");
    for (const std::string& file : {join(known_folder(FOLDERID_Desktop), "토브레인.lnk"),
                                    join(known_folder(FOLDERID_Programs), "토브레인\\토브레인.lnk")}) {
        const auto link = read_shortcut(file);
        ASSERT_TRUE(link) << file;
        EXPECT_EQ(_stricmp(link->target.c_str(), gui.c_str()), 0) << link->target;
        EXPECT_EQ(_stricmp(link->working_dir.c_str(), kInstall.c_str()), 0) << link->working_dir;
        EXPECT_EQ(link->description, "토브레인");
    }
}

// A program started from the test and held by its handle.
class Running {
  public:
    Running(const std::string& program, const std::string& args) {
        std::wstring line = L"\"" + wide(program) + L"\" " + wide(args);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                            &startup, &info)) {
            ADD_FAILURE() << "cannot start " << program << ": " << GetLastError();
            return;
        }
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
    ~Running() {
        if (process_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, 10'000);
            CloseHandle(process_);
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool ended_within(std::chrono::milliseconds time) const {
        return process_ && WaitForSingleObject(process_, static_cast<DWORD>(time.count())) == WAIT_OBJECT_0;
    }

  private:
    HANDLE process_ = nullptr;
};

// Standard error without the log lines (those begin with a timestamp).
std::vector<std::string> console_lines(const std::string& err) {
    std::vector<std::string> lines;
    for (const std::string& line : lines_of(err))
        if (!line.empty() && !(line[0] >= '0' && line[0] <= '9'))
            lines.push_back(line);
    return lines;
}

TEST(WineUninstall, ConsoleUninstallOfTheInstalledCopyRemovesThisInstallAndKeepsTheOther) {
    const std::string product = e2e::program_from("TOVRANE_INSTALLER_EXE");
    ASSERT_TRUE(host::fs::is_file(join(kInstall, "tovrane-core.exe"))) << "WineInstall did not install";
    // The installed copy is the program that ran the install; a user's install
    // leaves the product there, so the product is what uninstalls.
    host::fs::copy_file(product, join(kInstall, "tovrane-installer.exe"));

    // Another install of the suite, registered and running.
    host::fs::create_dirs(kOther);
    host::fs::copy_file(join(kInstall, "tovrane-core.exe"), join(kOther, "tovrane-core.exe"));
    ASSERT_EQ(e2e::run("reg", {"add", kUninstallKey + "\\" + kOtherEntry, "/v", "InstallLocation", "/t",
                               "REG_SZ", "/d", kOther, "/f"})
                  .exit_code,
              0);
    Running mine(join(kInstall, "tovrane-core.exe"), "sleep 600000");
    Running other(join(kOther, "tovrane-core.exe"), "sleep 600000");
    ASSERT_FALSE(mine.ended_within(std::chrono::milliseconds(0)));

    const auto out = e2e::run(join(kInstall, "tovrane-installer.exe"), {"--uninstall", "--silent"});
    ASSERT_FALSE(out.timed_out) << "the uninstaller did not end; it printed:\n" << out.err;
    EXPECT_EQ(out.exit_code, 0) << out.err;
    EXPECT_THAT(
        console_lines(out.err),
        ElementsAre("Tovrane Uninstaller (silent mode)", "  Stopping processes...", "  Removing shortcuts...",
                    "  Removing install directory: " + kInstall,
                    "  Keeping user data: another Tovrane install still uses it", "  Cleaning temp files...",
                    "  Removing registry entries...", "  Scheduling self-deletion...",
                    "[OK] This install was removed; settings and servers were kept for the other install."))
        << out.err;
    EXPECT_THAT(out.err, HasSubstr("[Uninstall] Stopping tovrane-core (PID "));
    // Lines end in a line feed alone.
    EXPECT_EQ(out.err.find('\r'), std::string::npos);

    // This install's daemon was stopped, the other one runs on.
    EXPECT_TRUE(mine.ended_within(std::chrono::minutes(2)));
    EXPECT_FALSE(other.ended_within(std::chrono::milliseconds(0)));

    // The cleanup script removes the installed copy and the folder once the
    // uninstaller has ended.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (host::fs::exists(kInstall) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(host::fs::exists(kInstall));

    // The other install keeps its entry, its program and the shared data.
    const RegistryValues keys = uninstall_entries();
    EXPECT_TRUE(entries_for(keys, kInstall).empty());
    EXPECT_THAT(entries_for(keys, kOther), ElementsAre(kOtherEntry));
    EXPECT_TRUE(host::fs::is_file(join(kOther, "tovrane-core.exe")));
    EXPECT_EQ(json::parse(host::fs::read_file(join(data_folder(), "config.json")))["gui"]["language"], "ko");
    EXPECT_TRUE(host::fs::is_file(join(data_folder(), "modules\\alpha\\module.json")));
    EXPECT_TRUE(host::fs::is_file(join(data_folder(), "installed-manifest.json")));
    // Its shortcuts are gone.
    EXPECT_FALSE(host::fs::exists(join(known_folder(FOLDERID_Desktop), "토브레인.lnk")));
    EXPECT_FALSE(host::fs::exists(join(known_folder(FOLDERID_Programs), "토브레인\\토브레인.lnk")));

    (void)e2e::run("reg", {"delete", kUninstallKey + "\\" + kOtherEntry, "/f"});
}

// An uninstaller found in Pictures takes its folder for an install folder:
// the guard keeps Pictures (and the other known folders) whole.
TEST(WineUninstallGuard, AnUninstallerInAKnownFolderLeavesTheFolderAndItsFiles) {
    const std::string product = e2e::program_from("TOVRANE_INSTALLER_EXE");
    for (const KNOWNFOLDERID* id : {&FOLDERID_Pictures, &FOLDERID_Music, &FOLDERID_PublicDocuments}) {
        const std::string folder = known_folder(*id);
        ASSERT_FALSE(folder.empty());
        host::fs::create_dirs(folder);
        const std::string keepsake = join(folder, "wedding.jpg");
        host::fs::write_file(keepsake, "the user's own");
        host::fs::write_file(join(folder, "Tovrane.exe"), "stub");
        const std::string uninstaller = join(folder, "tovrane-installer.exe");
        host::fs::copy_file(product, uninstaller);
        // As if this user had installed there: the guard, not the missing
        // record, is what keeps the folder.
        ASSERT_EQ(e2e::run("reg", {"add", kUninstallKey + "\\" + kGuardEntry, "/v", "InstallLocation", "/t",
                                   "REG_SZ", "/d", folder, "/f"})
                      .exit_code,
                  0);

        const auto out = e2e::run(uninstaller, {"--uninstall", "--silent"});
        ASSERT_FALSE(out.timed_out) << "the uninstaller did not end; it printed:\n" << out.err;
        EXPECT_THAT(out.err, HasSubstr("[Uninstall] Refusing to remove " + folder + ": it is the "))
            << out.err;
        // The cleanup script deletes the uninstaller once it has ended, and
        // nothing else.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (host::fs::exists(uninstaller) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(host::fs::is_dir(folder)) << folder;
        EXPECT_EQ(host::fs::read_file(keepsake), "the user's own") << folder;
        EXPECT_TRUE(host::fs::is_file(join(folder, "Tovrane.exe"))) << folder;
        (void)host::fs::remove_if_present(keepsake);
        (void)host::fs::remove_if_present(join(folder, "Tovrane.exe"));
        (void)e2e::run("reg", {"delete", kUninstallKey + "\\" + kGuardEntry, "/f"});
    }
}

// A shared folder with the user's files and a "tovrane-core.exe" someone put
// there, the product run from it as its uninstaller: no record of this
// user's names the folder, so it stays whole and the console says so.
TEST(WineUninstallGuard, AFolderWithAPlantedProgramAndNoRecordIsLeftWhole) {
    const std::string product = e2e::program_from("TOVRANE_INSTALLER_EXE");
    const std::string shared = "C:\\tovrane-e2e\\Shared";
    host::fs::create_dirs(join(shared, "Photos"));
    host::fs::write_file(join(shared, "Photos\\wedding.jpg"), "photo");
    host::fs::write_file(join(shared, "thesis.docx"), "thesis");
    host::fs::write_file(join(shared, "tovrane-core.exe"), "");
    const std::string uninstaller = join(shared, "tovrane-installer.exe");
    host::fs::copy_file(product, uninstaller);

    const auto out = e2e::run(uninstaller, {"--uninstall", "--silent"});
    ASSERT_FALSE(out.timed_out) << "the uninstaller did not end; it printed:\n" << out.err;
    EXPECT_THAT(console_lines(out.err), ::testing::Contains("  Keeping install directory: " + shared +
                                                            " (no install of Tovrane is recorded for it)"))
        << out.err;
    EXPECT_THAT(out.err, HasSubstr("[Uninstall] Not removing " + shared +
                                   ": no install of Tovrane is recorded for this folder"));
    EXPECT_THAT(console_lines(out.err), ::testing::Contains("  Scheduling self-deletion..."));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (host::fs::exists(uninstaller) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(host::fs::exists(uninstaller));
    EXPECT_EQ(host::fs::read_file(join(shared, "Photos\\wedding.jpg")), "photo");
    EXPECT_EQ(host::fs::read_file(join(shared, "thesis.docx")), "thesis");
    EXPECT_TRUE(host::fs::is_file(join(shared, "tovrane-core.exe")));
    (void)host::fs::remove_if_present(shared, true);
}

// The cleanup script deletes itself (and its record) last: once none is left
// in the temporary folder, every script has run to its end.
bool cleanup_scripts_done() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    for (;;) {
        bool any = false;
        for (const auto& entry : host::fs::list_dir(host::fs::temp_dir()))
            any |= entry.name.starts_with("tovrane-cleanup-");
        if (!any)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// As if this user had installed into `folder`: only then does the uninstall
// remove the folder, and hand it to the cleanup script.
void register_guard_entry(const std::string& folder) {
    ASSERT_EQ(e2e::run("reg", {"add", kUninstallKey + "\\" + kGuardEntry, "/v", "InstallLocation", "/t",
                               "REG_SZ", "/d", folder, "/f"})
                  .exit_code,
              0);
}

void remove_guard_entry() {
    (void)e2e::run("reg", {"delete", kUninstallKey + "\\" + kGuardEntry, "/f"});
}

// The uninstaller alone in a known folder: once the script has deleted it,
// the folder is empty, and stays.
TEST(WineUninstallGuard, AnUninstallerAloneInAKnownFolderLeavesTheFolder) {
    const std::string product = e2e::program_from("TOVRANE_INSTALLER_EXE");
    // Wine knows no public Downloads folder; Windows puts it in the public
    // profile, where the guard looks for it too.
    const std::string public_downloads = join(host::env::get("PUBLIC").value_or(""), "Downloads");
    for (const std::string& folder :
         {known_folder(FOLDERID_Downloads), known_folder(FOLDERID_Desktop), known_folder(FOLDERID_Music),
          known_folder(FOLDERID_Videos), public_downloads}) {
        SCOPED_TRACE(folder);
        ASSERT_FALSE(folder.empty());
        host::fs::create_dirs(folder);
        const std::string uninstaller = join(folder, "tovrane-installer.exe");
        host::fs::copy_file(product, uninstaller);
        ASSERT_EQ(host::fs::list_dir(folder).size(), 1u) << folder << " holds more than the uninstaller";

        const auto out = e2e::run(uninstaller, {"--uninstall", "--silent"});
        ASSERT_FALSE(out.timed_out) << "the uninstaller did not end; it printed:\n" << out.err;
        EXPECT_THAT(out.err, HasSubstr("[Uninstall] Refusing to remove " + folder + ": it is the "))
            << out.err;
        ASSERT_TRUE(cleanup_scripts_done());
        EXPECT_FALSE(host::fs::exists(uninstaller)) << folder;
        EXPECT_TRUE(host::fs::is_dir(folder)) << folder;
    }
}

// Wine's cmd expands a "%" in a variable's value again: the install folder
// "C:\%HOMEPATH%\Documents" would name the user's Documents in the script.
TEST(WineUninstallGuard, APercentInTheInstallFolderNeverReachesTheCleanupScript) {
    const std::string product = e2e::program_from("TOVRANE_INSTALLER_EXE");
    const std::string documents = known_folder(FOLDERID_Documents);
    ASSERT_FALSE(documents.empty());
    host::fs::create_dirs(documents);
    const std::string letter = join(documents, "letter.txt");
    host::fs::write_file(letter, "the user's own");
    const std::string odd = "C:\\%HOMEPATH%\\Documents";
    host::fs::create_dirs(odd);
    host::fs::write_file(join(odd, "Tovrane.exe"), "stub");
    host::fs::copy_file(product, join(odd, "tovrane-installer.exe"));

    register_guard_entry(odd);

    const auto out = e2e::run(join(odd, "tovrane-installer.exe"), {"--uninstall", "--silent"});
    ASSERT_FALSE(out.timed_out) << "the uninstaller did not end; it printed:\n" << out.err;
    EXPECT_THAT(out.err, HasSubstr("[Uninstall] Failed to create cleanup script: " +
                                   join(odd, "tovrane-installer.exe") + ": the path holds %"))
        << out.err;
    ASSERT_TRUE(cleanup_scripts_done());
    EXPECT_EQ(host::fs::read_file(letter), "the user's own");
    EXPECT_TRUE(host::fs::is_dir(documents));
    (void)host::fs::remove_if_present(letter);
    remove_guard_entry();
}

// Wine cannot remove a link as a link, so the uninstall leaves C:\...\mods
// (a link to Documents\MyMods, made by make-cleanup-link.sh) in the install
// folder; Wine's rmdir /s would go through it.
TEST(WineUninstallGuard, ALinkLeftInTheInstallFolderIsNotFollowedByTheCleanupScript) {
    const std::string product = e2e::program_from("TOVRANE_INSTALLER_EXE");
    const std::string install = "C:\\tovrane-e2e\\cleanup-link\\Tovrane";
    const std::string mine = join(known_folder(FOLDERID_Documents), "MyMods\\mine.txt");
    ASSERT_EQ(host::fs::type_of(join(install, "mods"), false), host::fs::FileType::Symlink)
        << "make-cleanup-link.sh did not run";
    ASSERT_EQ(host::fs::read_file(mine), "the user's own");
    host::fs::write_file(join(install, "Tovrane.exe"), "stub");
    host::fs::create_dirs(join(install, "locales"));
    host::fs::write_file(join(install, "locales\\en.json"), "{}");
    host::fs::copy_file(product, join(install, "tovrane-installer.exe"));

    register_guard_entry(install);

    const auto out = e2e::run(join(install, "tovrane-installer.exe"), {"--uninstall", "--silent"});
    ASSERT_FALSE(out.timed_out) << "the uninstaller did not end; it printed:\n" << out.err;
    ASSERT_TRUE(cleanup_scripts_done());
    EXPECT_EQ(host::fs::read_file(mine), "the user's own") << out.err;
    EXPECT_FALSE(host::fs::exists(join(install, "Tovrane.exe")));
    remove_guard_entry();
}

}  // namespace
