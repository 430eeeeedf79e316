#pragma once
// A file descriptor that is closed when its owner goes away, and the few
// whole-descriptor operations built on it: the Linux backend's and its
// stand-ins'.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::linux_host {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

// Hands all of `data` to the descriptor: a write cut short (a signal, a full
// pipe) goes on with the rest, an interrupted one is repeated. Answers 0 when
// everything was written, the system's error code when a write failed, and
// kWroteNothing when a write accepted no byte (which would repeat forever).
inline constexpr int kWroteNothing = -1;
inline int write_all(int fd, std::string_view data) noexcept {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return kWroteNothing;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

// The names in the folder open at `dir`, "." and ".." left out, read through
// a descriptor of its own so that `dir` keeps its place. Nothing when the
// folder cannot be read; errno then tells why.
inline std::optional<std::vector<std::string>> names_in(int dir) {
    int fd;
    do {
        fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    DIR* stream = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!stream) {
        if (fd >= 0) {
            const int code = errno;
            ::close(fd);
            errno = code;
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(stream)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(stream);
    return names;
}

}  // namespace host::linux_host
