// The current user's hive as one JSON file. Every call reads the file afresh
// under a lock file (shared for reads, exclusive for changes) and a change
// replaces the file atomically, so separate processes (an install, then an
// uninstall) see each other's keys and a killed writer never leaves half a
// hive behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "host/native.hpp"
#include "host/registry.hpp"
#include "host/registry_file.hpp"
#include "host/text.hpp"
#include "host/unique_fd.hpp"

namespace host::registry {
namespace {

using nlohmann::json;

std::string hex(const std::uint8_t* data, std::size_t size) {
    return text::to_hex(data, size);
}

std::vector<std::uint8_t> unhex(const std::string& text) {
    if (text.size() % 2 != 0)
        throw std::runtime_error("odd hex length");
    const auto nibble = [](char c) {
        const int value = text::hex_digit_value(c);
        if (value < 0)
            throw std::runtime_error("bad hex digit");
        return value;
    };
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    }
    return out;
}

// Names are stored as text; a name that is not valid UTF-16 (Windows allows
// that) is stored as the hex of its little-endian units instead.
void put_name(json& j, const std::u16string& name) {
    if (auto text = to_utf8(name)) {
        j["name"] = *text;
        return;
    }
    std::vector<std::uint8_t> bytes;
    for (char16_t c : name) {
        bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    j["name16"] = hex(bytes.data(), bytes.size());
}

std::u16string get_name(const json& j) {
    if (j.contains("name16")) {
        const auto bytes = unhex(j.at("name16").get<std::string>());
        std::u16string out;
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
            out += static_cast<char16_t>(bytes[i] | bytes[i + 1] << 8);
        }
        return out;
    }
    return to_utf16(j.at("name").get<std::string>());
}

json to_json(const Node& node) {
    json j = json::object();
    put_name(j, node.name);
    json values = json::array();
    for (const auto& value : node.values) {
        json v = json::object();
        put_name(v, value.name);
        v["type"] = value.type;
        v["data"] = hex(value.data.data(), value.data.size());
        values.push_back(std::move(v));
    }
    j["values"] = std::move(values);
    json subkeys = json::array();
    for (const auto& sub : node.subkeys) subkeys.push_back(to_json(sub));
    j["subkeys"] = std::move(subkeys);
    return j;
}

using Fd = linux_host::UniqueFd;

// Reading recurses once per key level: a hive nested deeper than any write
// can make it is damaged, and answering so keeps it from exhausting the stack.
constexpr std::size_t kMaxHiveDepth = kMaxKeyDepth;

ValueType value_type(const json& type) {
    // Checked before converting: a float or a number beyond 32 bits would
    // not convert to a defined value.
    if (!type.is_number_unsigned() || type.get<std::uint64_t>() > 0xFFFFFFFFu)
        throw std::runtime_error("bad value type");
    return static_cast<ValueType>(type.get<std::uint64_t>());
}

Node from_json(const json& j, std::size_t depth = 0) {
    if (depth > kMaxHiveDepth)
        throw std::runtime_error("hive nested too deep");
    Node node;
    node.name = get_name(j);
    for (const auto& v : j.at("values")) {
        node.values.push_back(
            Value{get_name(v), value_type(v.at("type")), unhex(v.at("data").get<std::string>())});
    }
    for (const auto& sub : j.at("subkeys")) node.subkeys.push_back(from_json(sub, depth + 1));
    return node;
}

// The hive file's bytes; nothing when there is no file, false when it cannot
// be read. What is not a regular file (a FIFO would block every caller while
// the lock is held) cannot be read.
bool read_hive(const std::filesystem::path& file, std::optional<std::string>& text) {
    Fd in(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (in.get() < 0)
        return errno == ENOENT;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    text = std::move(bytes);
    return true;
}

bool write_all(int fd, const std::string& data) {
    return linux_host::write_all(fd, data) == 0;
}

bool sync_folder(const std::filesystem::path& folder) {
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

class FileBackend : public Backend {
  public:
    // `file` empty: the hive of the current host prefix, located at each call.
    explicit FileBackend(std::filesystem::path file) : file_(std::move(file)) {}

    Status transact(const Call& call, const std::function<Status(Node& root)>& f) override {
        const bool write = call.writes();
        const std::filesystem::path file = file_.empty() ? host_root() / "user-registry.json" : file_;
        const std::filesystem::path folder = file.parent_path();
        std::error_code ec;
        if (!std::filesystem::is_directory(folder, ec)) {
            // No prefix yet: an empty hive for a reader; a writer creates it.
            if (!write) {
                Node root;
                return f(root);
            }
            std::filesystem::create_directories(folder, ec);
            if (ec)
                return kCantWrite;
        }
        std::filesystem::path lock_path = file;
        lock_path += ".lock";
        Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (lock.get() < 0)
            return write ? kCantWrite : kCantRead;
        while (::flock(lock.get(), write ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR)
                return write ? kCantWrite : kCantRead;
        }
        // The lock is released when the descriptor is closed.

        Node root;
        std::optional<std::string> hive;
        if (!read_hive(file, hive))
            return kCantRead;
        if (hive) {
            try {
                const json j = json::parse(*hive);
                const json& version = j.at("version");
                if (!version.is_number_unsigned() || version.get<std::uint64_t>() != 1)
                    return kBadDb;
                root = from_json(j.at("root"));
            } catch (const std::exception&) {
                // A damaged hive is left as it is for someone to look at.
                return kBadDb;
            }
        }

        const Status status = f(root);
        if (!write || status != kSuccess)
            return status;

        json j = json::object();
        j["version"] = 1;
        j["root"] = to_json(root);
        const std::string text = j.dump(1) + "\n";
        std::filesystem::path tmp = file;
        tmp += ".tmp";
        {
            // Whatever a killed writer or someone else left under the name
            // (a link included) goes first: the file is made new, never
            // written through a link.
            ::unlink(tmp.c_str());
            Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
            if (out.get() < 0 || !write_all(out.get(), text) || ::fsync(out.get()) != 0)
                return kCantWrite;
        }
        if (::rename(tmp.c_str(), file.c_str()) != 0)
            return kCantWrite;
        if (!sync_folder(folder))
            return kCantWrite;
        return kSuccess;
    }

  private:
    std::filesystem::path file_;
};

}  // namespace

std::shared_ptr<Backend> host_file_backend() {
    static const auto backend = std::make_shared<FileBackend>(std::filesystem::path{});
    return backend;
}

std::shared_ptr<Backend> file_backend(std::string native_path) {
    return std::make_shared<FileBackend>(std::filesystem::path(std::move(native_path)));
}

}  // namespace host::registry
