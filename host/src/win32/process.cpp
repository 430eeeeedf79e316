#include "host/process.hpp"

// windows.h first: the shell headers build on it.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwctype>
#include <optional>

#include "host/env.hpp"
#include "host/os_error.hpp"
#include "host/wide.hpp"
#include "host/winpath.hpp"
#include "run_deadline.hpp"

namespace host::process {
namespace {

using win32::Handle;
using win32::throw_last_error;

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring system_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        throw_last_error();
    return std::wstring(buffer, length);
}

// The program as CreateProcessW gets it: a path is taken as it is; a bare
// name is looked for in the system folder, then in the absolute folders of
// PATH (never the current folder), with ".exe" added when it has no
// extension.
std::wstring find_program(std::string_view program) {
    if (program.empty() || program.find('\0') != std::string_view::npos)
        throw OsError(ERROR_INVALID_NAME);
    if (program.find_first_of("\\/:") != std::string_view::npos)
        return win32::widen(program);
    std::wstring name = win32::widen(program);
    if (name.find(L'.') == std::wstring::npos)
        name += L".exe";
    std::vector<std::wstring> folders{system_folder()};
    if (const auto path = env::get_text("PATH")) {
        std::string_view list = *path;
        while (!list.empty()) {
            const auto semicolon = list.find(';');
            std::string entry(list.substr(0, semicolon));
            list = semicolon == std::string_view::npos ? std::string_view() : list.substr(semicolon + 1);
            entry.erase(std::remove(entry.begin(), entry.end(), '"'), entry.end());
            if (winpath::is_absolute(entry))
                folders.push_back(win32::widen(entry));
        }
    }
    for (const auto& folder : folders) {
        std::wstring candidate = folder;
        if (!candidate.empty() && candidate.back() != L'\\' && candidate.back() != L'/')
            candidate += L'\\';
        candidate += name;
        if (is_file(candidate))
            return candidate;
    }
    throw OsError(ERROR_FILE_NOT_FOUND);
}

std::wstring command_line(const Command& command, const std::wstring& program) {
    const std::string name = command.program_name ? *command.program_name : win32::narrow(program);
    if (name.find('\0') != std::string::npos)
        throw OsError(ERROR_INVALID_PARAMETER);
    std::string line = build_command_line({name});
    for (const auto& arg : command.args) {
        if (arg.text.find('\0') != std::string::npos)
            throw OsError(ERROR_INVALID_PARAMETER);
        line += ' ';
        line += arg.verbatim ? arg.text : quote_arg(arg.text);
    }
    return win32::widen(line);
}

std::wstring upper(std::wstring_view text) {
    std::wstring out(text);
    ::CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
    return out;
}

// The environment block with extra_env in place (names compared as Windows
// compares them), sorted as Windows keeps it; empty when nothing is added,
// which makes the child inherit this process's environment.
std::wstring environment_block(const Command& command) {
    if (command.extra_env.empty())
        return {};
    std::vector<std::pair<std::wstring, std::wstring>> vars;
    for (const auto& [name, value] : env::snapshot())
        vars.emplace_back(win32::widen(name), win32::widen(value));
    for (const auto& [name, value] : command.extra_env) {
        if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
            value.find('\0') != std::string::npos)
            throw OsError(ERROR_INVALID_PARAMETER);
        const std::wstring wide = win32::widen(name);
        const std::wstring key = upper(wide);
        std::erase_if(vars, [&](const auto& var) { return upper(var.first) == key; });
        vars.emplace_back(wide, win32::widen(value));
    }
    std::stable_sort(vars.begin(), vars.end(),
                     [](const auto& a, const auto& b) { return upper(a.first) < upper(b.first); });
    std::wstring block;
    for (const auto& [name, value] : vars) {
        block += name;
        block += L'=';
        block += value;
        block += L'\0';
    }
    block += L'\0';
    return block;
}

Handle null_device() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    Handle nul(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             &inherit, OPEN_EXISTING, 0, nullptr));
    if (!nul)
        throw_last_error();
    return nul;
}

// A started child: its process and main thread.
struct Started {
    Handle process;
    Handle thread;
    DWORD id = 0;
};

// Starts the command with exactly `inherited` handles passed on (no other
// inheritable handle of this process leaks into it, whatever another thread
// opens meanwhile) and the given standard streams.
Started start(const Command& command, DWORD flags, HANDLE in, HANDLE out, HANDLE err,
              const std::vector<HANDLE>& inherited) {
    const std::wstring program = find_program(command.program);
    std::wstring line = command_line(command, program);
    const std::wstring environment = environment_block(command);
    std::wstring working_dir;
    if (command.working_dir)
        working_dir = win32::path_arg(*command.working_dir);

    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        throw_last_error();
    struct Cleanup {
        LPPROC_THREAD_ATTRIBUTE_LIST list;
        ~Cleanup() { ::DeleteProcThreadAttributeList(list); }
    } cleanup{attributes};
    std::vector<HANDLE> handles = inherited;
    if (!handles.empty() &&
        !::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles.data(),
                                     handles.size() * sizeof(HANDLE), nullptr, nullptr))
        throw_last_error();

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in;
    startup.StartupInfo.hStdOutput = out;
    startup.StartupInfo.hStdError = err;
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    flags |= EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    // Under Wine on a loaded machine a start now and then fails with
    // ERROR_INTERNAL_ERROR and succeeds when tried again; Windows does not
    // answer a start so.
    for (int attempt = 1;; ++attempt) {
        if (::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, !handles.empty(), flags,
                             environment.empty() ? nullptr : const_cast<wchar_t*>(environment.data()),
                             working_dir.empty() ? nullptr : working_dir.c_str(), &startup.StartupInfo,
                             &info))
            break;
        if (::GetLastError() != ERROR_INTERNAL_ERROR || attempt == 5)
            throw_last_error();
        ::Sleep(200);
    }
    return Started{Handle(info.hProcess), Handle(info.hThread), info.dwProcessId};
}

// One output stream of a child: a named pipe that this process reads
// overlapped, so that one wait watches both streams, the child and the clock
// (a blocking read on a thread could not be given up when something the child
// started keeps the pipe open). The child inherits the write end.
class OutputPipe {
  public:
    OutputPipe() {
        static std::atomic<unsigned> serial{0};
        // A name another process took first (FILE_FLAG_FIRST_PIPE_INSTANCE
        // refuses it) is passed over for the next one.
        for (int attempt = 0; !read_ && attempt < 16; ++attempt) {
            name_ = L"\\\\.\\pipe\\tovrane-run-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                    std::to_wstring(serial++);
            read_.reset(::CreateNamedPipeW(
                name_.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, sizeof buffer_, sizeof buffer_, 0,
                nullptr));
            if (!read_ && ::GetLastError() != ERROR_ACCESS_DENIED && ::GetLastError() != ERROR_PIPE_BUSY)
                throw_last_error();
        }
        if (!read_)
            throw_last_error();
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        write_.reset(::CreateFileW(name_.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr));
        if (!write_)
            throw_last_error();
        event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_)
            throw_last_error();
        overlapped_.hEvent = event_.get();
    }
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;
    ~OutputPipe() { give_up(); }

    HANDLE write_end() const noexcept { return write_.get(); }
    // After the child has its copy: the pipe ends once every copy is closed.
    void close_write_end() noexcept { write_.reset(); }
    bool open() const noexcept { return open_; }
    // Signalled when the read in flight has completed.
    HANDLE event() const noexcept { return event_.get(); }

    // Reads into `into` until a read is left in flight or the pipe has ended.
    void read_on(std::string& into) {
        while (open_ && !pending_) {
            if (!::ReadFile(read_.get(), buffer_, sizeof buffer_, nullptr, &overlapped_) &&
                ::GetLastError() != ERROR_IO_PENDING) {
                open_ = false;  // ERROR_BROKEN_PIPE: every writer has closed its end
                return;
            }
            pending_ = true;
            finish(into, false);
        }
    }

    // Takes in the read in flight once its event is signalled.
    void finish(std::string& into, bool wait) {
        if (!pending_)
            return;
        DWORD got = 0;
        if (!::GetOverlappedResult(read_.get(), &overlapped_, &got, wait)) {
            if (::GetLastError() == ERROR_IO_INCOMPLETE)
                return;
            pending_ = false;
            open_ = false;
            return;
        }
        pending_ = false;
        into.append(buffer_, got);
    }

    // Stops reading: the read in flight is cancelled and waited for, since
    // the system writes into this object's buffer until it has ended.
    void give_up() noexcept {
        if (pending_) {
            ::CancelIoEx(read_.get(), &overlapped_);
            DWORD got = 0;
            ::GetOverlappedResult(read_.get(), &overlapped_, &got, TRUE);
            pending_ = false;
        }
        open_ = false;
    }

  private:
    std::wstring name_;
    Handle read_, write_, event_;
    OVERLAPPED overlapped_{};
    bool open_ = true;
    bool pending_ = false;
    char buffer_[65536];
};

DWORD wait_time(std::chrono::steady_clock::duration left) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    if (ms <= 0)
        return 0;
    return static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1));
}

}  // namespace

Output run(const Command& command) {
    OutputPipe out, err;
    const Handle nul = null_device();

    // The child and whatever it starts share one job, so that a time-out ends
    // them all (as a process group does elsewhere).
    Handle job(::CreateJobObjectW(nullptr, nullptr));
    DWORD flags = CREATE_SUSPENDED | (command.no_window ? CREATE_NO_WINDOW : 0);
    Started child = start(command, flags, nul.get(), out.write_end(), err.write_end(),
                          {nul.get(), out.write_end(), err.write_end()});
    if (job && !::AssignProcessToJobObject(job.get(), child.process.get()))
        job.reset();
    ::ResumeThread(child.thread.get());
    child.thread.reset();
    out.close_write_end();
    err.close_write_end();

    // A process the child started may hold its pipes open after the child
    // has ended (under Wine the helpers the system starts for a console or
    // the desktop do).
    Output output;
    RunDeadline deadline(command.timeout, std::chrono::steady_clock::now());
    for (;;) {
        out.read_on(output.out);
        err.read_on(output.err);
        HANDLE waits[3];
        DWORD count = 0;
        if (!deadline.child_has_ended())
            waits[count++] = child.process.get();
        if (out.open())
            waits[count++] = out.event();
        if (err.open())
            waits[count++] = err.event();
        if (count == 0)
            break;
        const auto step = deadline.next(std::chrono::steady_clock::now());
        if (step.state != RunDeadline::State::Waiting) {
            if (step.state == RunDeadline::State::TimedOut) {
                output.timed_out = true;
                if (!job || !::TerminateJobObject(job.get(), 1))
                    ::TerminateProcess(child.process.get(), 1);
                ::WaitForSingleObject(child.process.get(), INFINITE);
            }
            out.give_up();
            err.give_up();
            break;
        }
        const DWORD limit = step.wait ? wait_time(*step.wait) : INFINITE;
        const DWORD woken = ::WaitForMultipleObjects(count, waits, FALSE, limit);
        if (woken == WAIT_TIMEOUT)
            continue;  // the deadline decides, on the same clock
        if (woken >= WAIT_OBJECT_0 + count)
            throw_last_error();
        const HANDLE signalled = waits[woken - WAIT_OBJECT_0];
        if (signalled == child.process.get()) {
            deadline.child_ended(std::chrono::steady_clock::now());
        } else if (signalled == out.event()) {
            out.finish(output.out, false);
        } else {
            err.finish(output.err, false);
        }
    }
    DWORD code = 0;
    ::GetExitCodeProcess(child.process.get(), &code);
    output.exit_code = static_cast<int>(code);
    return output;
}

void spawn_detached(const Command& command) {
    const Handle nul = null_device();
    // Out of this process's job when the job allows it, so that it outlives
    // a job that ends with this process.
    // With no_window the child gets a console of its own without a window,
    // which the console programs it starts share; a child without any
    // console (DETACHED_PROCESS) would give each of them a console window.
    const DWORD flags = (command.no_window ? CREATE_NO_WINDOW : DETACHED_PROCESS) | CREATE_NEW_PROCESS_GROUP;
    try {
        start(command, flags | CREATE_BREAKAWAY_FROM_JOB, nul.get(), nul.get(), nul.get(), {nul.get()});
    } catch (const OsError& e) {
        if (e.code() != ERROR_ACCESS_DENIED)
            throw;
        start(command, flags, nul.get(), nul.get(), nul.get(), {nul.get()});
    }
}

unsigned start_detached(const Command& command) {
    // The child gets this process's standard streams (inheritable copies; a
    // missing one is the null device).
    const Handle nul = null_device();
    std::vector<Handle> copies;
    HANDLE streams[3];
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
        HANDLE own = ::GetStdHandle(ids[i]);
        HANDLE copy = nullptr;
        if (own && own != INVALID_HANDLE_VALUE &&
            ::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                              DUPLICATE_SAME_ACCESS)) {
            copies.emplace_back(copy);
            streams[i] = copy;
        } else {
            streams[i] = nul.get();
        }
    }
    std::vector<HANDLE> inherited{nul.get()};
    for (const auto& copy : copies) inherited.push_back(copy.get());
    const Started child = start(command, command.no_window ? CREATE_NO_WINDOW : 0, streams[0], streams[1],
                                streams[2], inherited);
    return child.id;
}

void ensure_standard_streams() noexcept {
    // A Windows process without a console has null standard handles, which
    // no file opened later can take the place of, and a write to a pipe whose
    // reader is gone fails instead of ending the process. Only the C library's
    // text mode is undone: it would turn every line feed written to a pipe or
    // file into CR LF.
    for (const int descriptor : {1, 2}) {
        if (::_get_osfhandle(descriptor) >= 0)
            ::_setmode(descriptor, _O_BINARY);
    }
}

std::uint32_t current_process_id() noexcept {
    return ::GetCurrentProcessId();
}

namespace {

HANDLE as_handle(long id) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(id));
}

}  // namespace

bool ProcessHandle::wait_for(std::chrono::milliseconds timeout) {
    if (ended_)
        return true;
    if (id_ == -1)
        return false;
    ended_ = ::WaitForSingleObject(as_handle(id_), wait_time(timeout)) == WAIT_OBJECT_0;
    return ended_;
}

void ProcessHandle::close() noexcept {
    if (id_ != -1)
        ::CloseHandle(as_handle(id_));
    id_ = -1;
}

std::optional<ProcessHandle> shell_execute_runas(std::string_view program, std::string_view parameters) {
    const std::wstring file = win32::path_arg(program);
    const std::wstring params = win32::widen(parameters);
    // The shell's execution wants COM on the calling thread.
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = params.c_str();
    info.nShow = SW_HIDE;
    const BOOL ok = ::ShellExecuteExW(&info);
    const DWORD error = ::GetLastError();
    if (SUCCEEDED(com))
        ::CoUninitialize();
    if (!ok)
        throw OsError(static_cast<int>(error ? error : ERROR_CANCELLED));
    if (!info.hProcess)
        return std::nullopt;
    // Kernel handles fit in 32 bits, also in a 64-bit process.
    return ProcessHandle(static_cast<long>(reinterpret_cast<std::intptr_t>(info.hProcess)));
}

}  // namespace host::process
