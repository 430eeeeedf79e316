#include "host/startup.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "host/env.hpp"
#include "host/process.hpp"
#include "host/wide.hpp"

namespace host::startup {
namespace {

// True when the handle leads to a pipe or a file the starter chose. A GUI
// program started without redirection has no handle, one that is not valid,
// or (under Wine, or from a starter that passed its own on) the console's:
// that one is written as any console is, in UTF-8, so it counts as none.
bool redirected(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || ::GetFileType(handle) == FILE_TYPE_UNKNOWN)
        return false;
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) == 0;
}

// The C library's stream `id` (1 or 2) onto the console's output, unless it
// leads elsewhere; in binary mode, so a line ends in LF alone, and
// unbuffered, so each write reaches the console whole (the C library writes
// a console stream it buffers itself byte by byte, and a console decoding
// UTF-8 shows a character cut between two writes as two wrong ones).
void connect_to_console(DWORD id, FILE* stream, int descriptor) {
    if (redirected(::GetStdHandle(id)) && ::_get_osfhandle(descriptor) >= 0)
        return;
    FILE* reopened = nullptr;
    if (::_wfreopen_s(&reopened, L"CONOUT$", L"wb", stream) != 0)
        return;
    ::SetStdHandle(id, reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)));
    ::_setmode(descriptor, _O_BINARY);
    std::setvbuf(stream, nullptr, _IONBF, 0);
}

// The console's output code page before this process set UTF-8, put back at
// exit: the console may be the parent's, which outlives this process.
UINT g_previous_output_cp = 0;

void restore_output_cp() {
    if (g_previous_output_cp != 0)
        ::SetConsoleOutputCP(g_previous_output_cp);
}

// The program writes UTF-8 bytes; a console shows them in its output code
// page, which would garble a folder named in Korean or with accents.
void console_in_utf8() {
    const UINT previous = ::GetConsoleOutputCP();
    if (previous == 0 || previous == CP_UTF8 || !::SetConsoleOutputCP(CP_UTF8))
        return;
    g_previous_output_cp = previous;
    std::atexit(restore_output_cp);
}

// Wine puts a GUI program started from a console program on that console
// already, where AttachConsole refuses with access denied.
bool on_a_console() {
    return ::GetConsoleOutputCP() != 0;
}

// Attaching (or allocating) a console replaces the standard handles of the
// process; the ones the starter redirected are put back.
template <typename Attach>
bool with_console(Attach attach) {
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    const bool out_redirected = redirected(out);
    const bool err_redirected = redirected(err);
    if (out_redirected && err_redirected)
        return false;
    if (!attach())
        return false;
    if (out_redirected)
        ::SetStdHandle(STD_OUTPUT_HANDLE, out);
    if (err_redirected)
        ::SetStdHandle(STD_ERROR_HANDLE, err);
    connect_to_console(STD_OUTPUT_HANDLE, stdout, 1);
    connect_to_console(STD_ERROR_HANDLE, stderr, 2);
    console_in_utf8();
    return true;
}

}  // namespace

std::vector<std::string> arguments(int /*argc*/, char** /*argv*/) {
    // The C library's argv went through the ANSI code page, which loses
    // every character outside it; the wide command line holds them all.
    const wchar_t* line = ::GetCommandLineW();
    return process::split_command_line(win32::narrow(line ? line : L""));
}

void attach_or_open_console() noexcept {
    with_console([] { return on_a_console() || ::AttachConsole(ATTACH_PARENT_PROCESS) || ::AllocConsole(); });
}

void attach_parent_console() noexcept {
    with_console([] { return on_a_console() || ::AttachConsole(ATTACH_PARENT_PROCESS); });
}

void report_fatal(std::string_view caption, std::string_view text) noexcept {
    std::fputs("Tovrane installer: fatal error: ", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputs("\n", stderr);
    std::fflush(stderr);
    // Unattended runs (scripts, the tests under Wine) have nobody to close
    // the box; the line above is their report.
    if (env::get_text("TOVRANE_NO_DIALOGS") == "1")
        return;
    try {
        const std::wstring wide_text = win32::widen(text);
        const std::wstring wide_caption = win32::widen(caption);
        ::MessageBoxW(nullptr, wide_text.c_str(), wide_caption.c_str(),
                      MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    } catch (...) {
        // Out of memory for the wide texts: the line above is all there is.
    }
}

}  // namespace host::startup
