#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "unique_fd.hpp"

namespace host::log {
namespace {

// Hands the whole line to the system. False when the descriptor refuses it
// (a write that accepts nothing counts as refusing, not as a reason to loop).
bool write_whole(int fd, std::string_view data, int& error) {
    error = linux_host::write_all(fd, data);
    return error == 0;
}

class StderrOutput final : public Output {
  public:
    void write(Level level, std::string_view message) override {
        int ignored = 0;
        // Nothing to tell when standard error itself fails (no console).
        write_whole(STDERR_FILENO, format_line(level, message), ignored);
    }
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
        if (!failure.empty()) {
            int ignored = 0;
            write_whole(STDERR_FILENO,
                        fmt::format("Failed to write a line to the log file {}: {}\n", path_, failure),
                        ignored);
        }
    }

  private:
    std::string path_;
    std::mutex mutex_;
    fs::File file_;
};

}  // namespace

std::unique_ptr<Output> stderr_output() {
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<StderrOutput>();
}

std::unique_ptr<Output> file_output(std::string_view path) {
    return std::make_unique<FileOutput>(path);
}

}  // namespace host::log
