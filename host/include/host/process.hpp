#pragma once
// Child processes. Programs are named by Windows path (or a bare name, found
// through the emulated system folders); arguments marked as paths are handed
// to the child in native form on Linux.
//
// Finding the program on Linux:
//  - a bare name ("taskkill", "tar.exe") is looked up in %SystemRoot%\System32
//    first, then among the stand-ins for Windows programs, then (without a
//    ".exe" ending) in the native PATH, as CreateProcess searches the system
//    folders and then PATH;
//  - a path is mapped to its native form; a path in %SystemRoot%\System32
//    where nothing is there falls back to the stand-in of that name, so a
//    test can place its own fake program in the system folder and a system
//    program is never taken from PATH by its path.
// The stand-ins are programs of their own layer (standins/), found beside the
// running executable, then in the folder the build puts them in:
// "powershell" (tovrane-host-powershell: the product's own scripts only),
// "cmd" (tovrane-host-cmd) and "taskkill" (tovrane-host-taskkill).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::process {

struct Arg {
    std::string text;
    bool is_path = false;
    // On Windows the text goes into the command line as it is, not quoted by
    // the argument rules: for a program that reads its command line itself
    // (cmd's /C takes the rest of the line). Never for outside input. Other
    // systems pass it as one ordinary argument.
    bool verbatim = false;
    Arg(std::string t, bool path = false) : text(std::move(t)), is_path(path) {}
    Arg(const char* t) : text(t) {}
    static Arg path(std::string p) { return Arg(std::move(p), true); }
    static Arg verbatim_text(std::string t) {
        Arg arg(std::move(t));
        arg.verbatim = true;
        return arg;
    }
};

struct Command {
    std::string program;  // Windows path of the executable
    std::vector<Arg> args;
    std::optional<std::string> working_dir;  // Windows path
    // The program-name entry the child sees first in its argument list
    // (the first token of its command line); default: the program as found
    // (on Linux its native path, which programs such as Python rely on).
    std::optional<std::string> program_name;
    std::vector<std::pair<std::string, std::string>> extra_env;
    bool no_window = true;  // CREATE_NO_WINDOW
    // When set, a child still running after this long is killed and the
    // output reports `timed_out`.
    std::optional<std::chrono::milliseconds> timeout;
};

struct Output {
    int exit_code = 0;  // a child ended by a signal reports 128 + the signal number
    std::string out;
    std::string err;
    bool timed_out = false;  // killed at the command's time-out
};

// How long the pipes are still read once the child has ended: what it wrote
// is in them already, and a process it started that keeps them open (a
// helper of the system's, a daemon) is not waited for beyond this.
inline constexpr std::chrono::milliseconds kPipesAfterExit{5000};

// Runs the command with an empty standard input, captures standard output and
// standard error concurrently and waits for the end: the child's, and its
// pipes' (for at most kPipesAfterExit after the child's). Throws
// host::OsError when the program cannot be started.
Output run(const Command& command);

// Starts the command detached: in a session of its own, with standard input,
// output and error on the null device and no other descriptor of this
// process, not waited for. It outlives this process. On Windows a console
// program started with `no_window` has a console without a window, shared by
// what it starts; without, it has none. Throws host::OsError when the program
// cannot be started.
void spawn_detached(const Command& command);

// Starts the command and does not wait for it: the child inherits this
// process's standard streams and environment (plus extra_env) and keeps
// running when this process ends; it is reaped when it ends, so it never
// lingers as a zombie. Returns its process id. Throws host::OsError when the
// program cannot be started (not found, not executable).
unsigned start_detached(const Command& command);

// For the process entry, before anything is opened: standard input, output
// or error that the starter left closed is opened on the null device, so that
// no file opened later takes its place (a log file would then also receive
// everything written to standard error). A process without a console on
// Windows has such null streams. A write to a pipe whose reader is gone
// fails from then on instead of ending the process (SIGPIPE is ignored), as
// on Windows; child processes start with it at its default again.
void ensure_standard_streams() noexcept;

// GetCurrentProcessId.
std::uint32_t current_process_id() noexcept;

// A started process that nobody waits for to the end (a process handle).
// Closing it leaves the process running.
class ProcessHandle {
  public:
    explicit ProcessHandle(long id) : id_(id) {}
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ~ProcessHandle();

    // WaitForSingleObject: true when the process has ended within `timeout`.
    bool wait_for(std::chrono::milliseconds timeout);

  private:
    void close() noexcept;
    long id_ = -1;
    bool ended_ = false;
};

// ShellExecuteExW with the verb "runas": starts `program` (a Windows path)
// with administrator rights after the system's consent prompt, hidden
// (SW_HIDE), with `parameters` as the command-line text after the program.
// Gives the process handle when the system hands one back. Throws
// host::OsError when the start fails, with the code 1223 (ERROR_CANCELLED)
// when the user declines the prompt.
//
// On Linux there is no elevation: the program starts as this user, with the
// parameters split by the Windows command-line rules, its standard streams on
// the null device; a test can make every such start fail as a declined
// prompt would (host/emulation.hpp).
std::optional<ProcessHandle> shell_execute_runas(std::string_view program, std::string_view parameters);

inline constexpr int kErrorCancelled = 1223;

// Quotes one argument by the Windows command-line rules (the inverse of
// CommandLineToArgvW): bare when it holds no blank, tab, newline or quote and
// is not empty; otherwise in quotes, with backslashes doubled before a quote
// and at the end.
std::string quote_arg(std::string_view arg);
std::string build_command_line(const std::vector<std::string>& args);
// CommandLineToArgvW's splitting of a command line (for the argument list and
// for round-trip tests). The first entry follows the program-name rule.
std::vector<std::string> split_command_line(std::string_view line);

}  // namespace host::process
