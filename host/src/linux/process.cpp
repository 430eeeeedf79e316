#include "host/process.hpp"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "host/emulation.hpp"
#include "host/env.hpp"
#include "host/known_folders.hpp"
#include "host/native.hpp"
#include "host/os_error.hpp"
#include "host/text.hpp"
#include "host/unique_fd.hpp"
#include "host/winpath.hpp"
#include "run_deadline.hpp"

#ifndef TOVRANE_HOST_TOOLS_DIR
#define TOVRANE_HOST_TOOLS_DIR ""
#endif

namespace host::process {
namespace {

namespace nfs = std::filesystem;

// Host-layer programs that stand in for Windows system programs, by the
// lower-case file name without ".exe".
const std::map<std::string, std::string, std::less<>> kStandIns = {
    {"cmd", "tovrane-host-cmd"},
    {"powershell", "tovrane-host-powershell"},
    {"taskkill", "tovrane-host-taskkill"},
};

using Fd = linux_host::UniqueFd;

void make_pipe(Fd& read_end, Fd& write_end) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw OsError(errno);
    read_end.reset(fds[0]);
    write_end.reset(fds[1]);
}

bool is_executable_file(const nfs::path& native) {
    struct stat st {};
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(native.c_str(), X_OK) == 0;
}

std::string strip_exe(std::string name) {
    if (name.size() > 4 && text::to_lower(name.substr(name.size() - 4)) == ".exe")
        name.resize(name.size() - 4);
    return name;
}

std::string system_folder() {
    return winpath::join(env::system_root(), "System32");
}

// The folder of the running executable, then the folder the build put the
// host tools in.
std::optional<nfs::path> search_path(const std::string& name);

std::optional<nfs::path> stand_in(std::string_view windows_name) {
    const std::string name = text::to_lower(strip_exe(std::string(windows_name)));
    // Windows ships bsdtar as System32\tar.exe; GNU tar reads the same
    // -xzf/-C arguments.
    if (name == "tar")
        return search_path("tar");
    const auto found = kStandIns.find(name);
    if (found == kStandIns.end())
        return std::nullopt;
    std::error_code ec;
    const nfs::path self = nfs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        if (auto beside = self.parent_path() / found->second; is_executable_file(beside))
            return beside;
    }
    if (*TOVRANE_HOST_TOOLS_DIR) {
        if (auto built = nfs::path(TOVRANE_HOST_TOOLS_DIR) / found->second; is_executable_file(built))
            return built;
    }
    return std::nullopt;
}

std::optional<nfs::path> search_path(const std::string& name) {
    const std::string path = env::get("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find(':', start);
        const std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && dir.front() == '/') {
            if (auto candidate = nfs::path(dir) / name; is_executable_file(candidate))
                return candidate;
        }
        if (end == std::string::npos)
            return std::nullopt;
        start = end + 1;
    }
}

bool same_folder(std::string_view a, std::string_view b) {
    return winpath::same_path(a, b, winpath::Spelling::Resolved);
}

nfs::path resolve_program(const std::string& program) {
    const bool bare = !program.empty() && program.find_first_of("\\/:") == std::string::npos;
    const std::string system = system_folder();
    if (bare) {
        if (auto there = to_native(winpath::join(system, program)); is_executable_file(there))
            return there;
        if (auto there = to_native(winpath::join(system, program + ".exe")); is_executable_file(there))
            return there;
        if (auto own = stand_in(program))
            return *own;
        if (auto found = search_path(strip_exe(program)))
            return *found;
        return to_native(winpath::join(system, program));  // fails to start with "not found"
    }
    const nfs::path native = to_native(program);
    std::error_code ec;
    if (!nfs::exists(nfs::symlink_status(native, ec))) {
        const auto folder = winpath::parent(program);
        const auto name = winpath::file_name(program);
        // The system folder under SystemRoot, or the one the known-folder
        // service names (which callers running elevated rely on).
        const auto windows = known_folders::path(known_folders::Id::Windows);
        if (folder && name &&
            (same_folder(*folder, system) ||
             (windows.ok() && same_folder(*folder, winpath::join(windows.path, "System32"))))) {
            if (auto own = stand_in(*name))
                return *own;
        }
    }
    return native;
}

// Reads both pipes until they end, both at once so that a child blocked on a
// full pipe is always drained; false when the time-out came first. Once the
// child has ended (`child` becomes readable) the pipes are read for as long
// as `deadline` allows.
bool drain(Fd& out_fd, Fd& err_fd, const Fd& child, std::string& out, std::string& err,
           RunDeadline& deadline) {
    char buffer[65536];
    while (out_fd.get() >= 0 || err_fd.get() >= 0) {
        pollfd fds[3] = {{out_fd.get(), POLLIN, 0},
                         {err_fd.get(), POLLIN, 0},
                         {deadline.child_has_ended() ? -1 : child.get(), POLLIN, 0}};
        const auto step = deadline.next(std::chrono::steady_clock::now());
        if (step.state == RunDeadline::State::TimedOut)
            return false;
        if (step.state == RunDeadline::State::PipesLeft) {
            out_fd.reset();
            err_fd.reset();
            break;
        }
        const int wait_ms =
            step.wait ? static_cast<int>(std::min<std::chrono::milliseconds::rep>(step.wait->count(), 60'000))
                      : -1;
        if (::poll(fds, 3, wait_ms) < 0) {
            if (errno == EINTR)
                continue;
            throw OsError(errno);
        }
        if (fds[2].fd >= 0 && fds[2].revents != 0)
            deadline.child_ended(std::chrono::steady_clock::now());
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            Fd& fd = i == 0 ? out_fd : err_fd;
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                (i == 0 ? out : err).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                fd.reset();
            }
        }
    }
    return true;
}

class FileActions {
  public:
    FileActions() {
        if (int rc = posix_spawn_file_actions_init(&actions_))
            throw OsError(rc);
    }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
    posix_spawn_file_actions_t* get() { return &actions_; }
    void check(int rc) {
        if (rc)
            throw OsError(rc);
    }

  private:
    posix_spawn_file_actions_t actions_;
};

// The child starts with every signal at its default and none blocked, as a
// process started by Windows would: the logger ignores SIGPIPE and a thread
// of a runtime may block signals, and exec keeps both.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        if (int rc = posix_spawnattr_init(&attributes_))
            throw OsError(rc);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        check(posix_spawnattr_setsigmask(&attributes_, &none));
        check(posix_spawnattr_setsigdefault(&attributes_, &all));
        check(posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

  private:
    static void check(int rc) {
        if (rc)
            throw OsError(rc);
    }
    posix_spawnattr_t attributes_;
};

}  // namespace

void ensure_standard_streams() noexcept {
    ::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free descriptor is this one.
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
            ::close(opened);
    }
}

std::uint32_t current_process_id() noexcept {
    return static_cast<std::uint32_t>(::getpid());
}

namespace {

// The program, its argument list and its environment, ready for exec.
struct Prepared {
    nfs::path program;
    std::vector<std::string> argv_text;
    std::vector<char*> argv;
    std::vector<std::string> env_text;
    std::vector<char*> envp;
    std::string working_dir;  // native; empty: this process's

    // Points argv and envp at the texts, each list ended by a null pointer.
    void seal() {
        for (auto& a : argv_text) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
};

void prepare(const Command& command, Prepared& p) {
    p.program = resolve_program(command.program);
    p.argv_text.push_back(command.program_name.value_or(p.program.string()));
    for (const auto& arg : command.args)
        p.argv_text.push_back(arg.is_path ? to_native(arg.text).string() : arg.text);

    auto vars = env::snapshot();
    for (const auto& [name, value] : command.extra_env) {
        std::erase_if(vars, [&name = name](const auto& v) { return v.first == name; });
        vars.emplace_back(name, value);
    }
    for (const auto& [name, value] : vars) p.env_text.push_back(name + "=" + value);
    if (command.working_dir)
        p.working_dir = to_native(*command.working_dir).string();
    p.seal();
}

// Starts the prepared program with the given descriptor actions (plus the
// change of folder) and every signal at its default.
pid_t spawn(const Prepared& p, FileActions& actions) {
    if (!p.working_dir.empty())
        actions.check(posix_spawn_file_actions_addchdir_np(actions.get(), p.working_dir.c_str()));
    const SpawnAttributes attributes;
    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, p.program.c_str(), actions.get(), attributes.get(), p.argv.data(),
                             p.envp.data()))
        throw OsError(rc);
    return pid;
}

// Windows closes the handles and forgets the child; here someone must
// collect its exit status, or it stays a zombie while this process runs.
void reap_when_ended(pid_t pid) {
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

// Reports an errno through the pipe and ends the (forked) process; only
// async-signal-safe calls.
[[noreturn]] void child_fail(int pipe_fd, int code) {
    ssize_t ignored = ::write(pipe_fd, &code, sizeof code);
    (void)ignored;
    ::_exit(127);
}

}  // namespace

void spawn_detached(const Command& command) {
    Prepared p;
    prepare(command, p);
    const std::string& working_dir = p.working_dir;

    Fd report_read, report_write;
    make_pipe(report_read, report_write);
    // Fork twice: the middle process starts the session and ends at once, so
    // the program belongs to no one here and leaves no zombie behind. Between
    // fork and exec only async-signal-safe calls run.
    const pid_t middle = ::fork();
    if (middle < 0)
        throw OsError(errno);
    if (middle == 0) {
        const int fd = report_write.get();
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0)
            child_fail(fd, errno);
        if (grandchild > 0)
            ::_exit(0);
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd < 0)
            child_fail(fd, errno);
        for (int target = 0; target <= 2; ++target) {
            if (::dup2(null_fd, target) < 0)
                child_fail(fd, errno);
        }
        if (!working_dir.empty() && ::chdir(working_dir.c_str()) != 0)
            child_fail(fd, errno);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int sig = 1; sig < NSIG; ++sig) {
            if (sig != SIGKILL && sig != SIGSTOP)
                ::signal(sig, SIG_DFL);
        }
        // Every other descriptor closes at exec; the report pipe tells the
        // parent that exec happened by closing.
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
        ::execve(p.program.c_str(), p.argv.data(), p.envp.data());
        child_fail(fd, errno);
    }
    report_write.reset();
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0) {
        if (errno != EINTR)
            throw OsError(errno);
    }
    int code = 0;
    ssize_t n;
    do {
        n = ::read(report_read.get(), &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof code))
        throw OsError(code);
}

Output run(const Command& command) {
    Prepared prepared;
    prepare(command, prepared);

    Fd out_read, out_write, err_read, err_write;
    make_pipe(out_read, out_write);
    make_pipe(err_read, err_write);

    FileActions actions;
    actions.check(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    actions.check(posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1));
    actions.check(posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2));
    // Nothing else of this process reaches the child, whatever another
    // thread opened without O_CLOEXEC.
    actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
    const pid_t pid = spawn(prepared, actions);
    out_write.reset();
    err_write.reset();
    // Readable once the child has ended (without one, on an old kernel, the
    // pipes are read to their end).
    const Fd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));

    Output result;
    RunDeadline deadline(command.timeout, std::chrono::steady_clock::now());
    try {
        if (!drain(out_read, err_read, child, result.out, result.err, deadline)) {
            // Only the child itself: what it started may hold the pipes, which
            // are closed here, and is not ours to end.
            ::kill(pid, SIGKILL);
            result.timed_out = true;
            out_read.reset();
            err_read.reset();
        }
    } catch (...) {
        out_read.reset();
        err_read.reset();
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        throw;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw OsError(errno);
    }
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

unsigned start_detached(const Command& command) {
    Prepared prepared;
    prepare(command, prepared);
    FileActions actions;
    actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
    const pid_t pid = spawn(prepared, actions);
    reap_when_ended(pid);
    return static_cast<unsigned>(pid);
}

}  // namespace host::process

namespace host::process {

bool ProcessHandle::wait_for(std::chrono::milliseconds timeout) {
    if (id_ < 0 || ended_)
        return true;
    const auto pid = static_cast<pid_t>(id_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A process descriptor wakes the wait the moment the child ends; without
    // one (an old kernel) the child is looked at every few milliseconds.
    Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            ended_ = true;
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        if (pidfd.get() >= 0) {
            pollfd fd{pidfd.get(), POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
}

void ProcessHandle::close() noexcept {
    if (id_ < 0)
        return;
    const auto pid = static_cast<pid_t>(std::exchange(id_, -1));
    if (ended_)
        return;
    // The process runs on, as after CloseHandle; its exit status is still
    // collected, so that it leaves no zombie behind.
    try {
        reap_when_ended(pid);
    } catch (...) {
    }
}

std::optional<ProcessHandle> shell_execute_runas(std::string_view program, std::string_view parameters) {
    if (env::get(kDeclineElevationVar) == std::optional<std::string>("1"))
        throw OsError(kErrorCancelled, "The operation was canceled by the user. (os error 1223)");
    const nfs::path native = resolve_program(std::string(program));

    // The command line the started program would read: its quoted path, a
    // blank, then the parameters as given.
    Prepared prepared;
    prepared.program = native;
    prepared.argv_text = split_command_line(quote_arg(std::string(program)) + " " + std::string(parameters));
    prepared.argv_text.front() = native.string();
    for (const auto& [name, value] : env::snapshot()) prepared.env_text.push_back(name + "=" + value);
    prepared.seal();

    // No console: every standard stream on the null device.
    FileActions actions;
    actions.check(posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0));
    actions.check(posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0));
    actions.check(posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0));
    actions.check(posix_spawn_file_actions_addclosefrom_np(actions.get(), 3));
    return ProcessHandle(spawn(prepared, actions));
}

}  // namespace host::process
