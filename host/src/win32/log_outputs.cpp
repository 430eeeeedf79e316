#include <windows.h>

#include <mutex>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "wide.hpp"

namespace host::log {
namespace {

// Writes the line to standard error: as UTF-16 to a console (whose code page
// would garble UTF-8), as UTF-8 bytes to a file or pipe. Nothing to tell when
// standard error itself fails or is missing (no console).
void write_stderr(std::string_view line) {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE)
        return;
    DWORD mode = 0;
    if (::GetConsoleMode(err, &mode)) {
        const std::wstring wide = win32::widen(line);
        DWORD written = 0;
        ::WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
        return;
    }
    while (!line.empty()) {
        DWORD written = 0;
        if (!::WriteFile(err, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
            written == 0)
            return;
        line.remove_prefix(written);
    }
}

class StderrOutput final : public Output {
  public:
    void write(Level level, std::string_view message) override { write_stderr(format_line(level, message)); }
};

class FileOutput final : public Output {
  public:
    explicit FileOutput(std::string_view path) : path_(path), file_(path, fs::File::Mode::Append) {}

    void write(Level level, std::string_view message) override {
        const std::string line = format_line(level, message);
        std::string failure;
        {
            std::lock_guard lock(mutex_);
            try {
                file_.write_all(line);
            } catch (const std::exception& e) {
                failure = e.what();
            }
        }
        if (!failure.empty())
            write_stderr(fmt::format("Failed to write a line to the log file {}: {}\n", path_, failure));
    }

  private:
    std::string path_;
    std::mutex mutex_;
    fs::File file_;
};

}  // namespace

std::unique_ptr<Output> stderr_output() {
    return std::make_unique<StderrOutput>();
}

std::unique_ptr<Output> file_output(std::string_view path) {
    return std::make_unique<FileOutput>(path);
}

}  // namespace host::log
