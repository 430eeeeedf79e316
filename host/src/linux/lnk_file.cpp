/*
 * Turns shortcuts into a small line-based text and back, and stores that text through the fs
 * functions. One table pairs each field name with its member and drives both directions, so writer
 * and reader agree on the names.
 */
#include "host/lnk_file.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include "host/fs.hpp"

namespace host::lnk {
namespace {

constexpr std::string_view kMagic = "TovraneShortcut 1";

using Member = std::string Shortcut::*;
constexpr std::array<std::pair<std::string_view, Member>, 5> kMembers{{
    {"TargetPath", &Shortcut::target_path},
    {"Arguments", &Shortcut::arguments},
    {"WorkingDirectory", &Shortcut::working_directory},
    {"IconLocation", &Shortcut::icon_location},
    {"Description", &Shortcut::description},
}};

}  // namespace

std::string serialize(const Shortcut& shortcut) {
    std::string out(kMagic);
    out.push_back('\n');
    for (const auto& [name, member] : kMembers) {
        const std::string& value = shortcut.*member;
        // A line break inside a value would start a line that parse takes for another field or
        // rejects for lacking "=".
        if (value.find_first_of("\r\n") != std::string::npos)
            throw std::invalid_argument("a shortcut value cannot hold a line break");
        out.append(name).append("=").append(value).append("\n");
    }
    return out;
}

std::optional<Shortcut> parse(std::string_view text) {
    auto next_line = [&text]() -> std::optional<std::string_view> {
        if (text.empty())
            return std::nullopt;
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a newline is still returned whole.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return line;
    };
    if (next_line() != kMagic)
        return std::nullopt;
    Shortcut shortcut;
    while (auto line = next_line()) {
        // Splits at the first "=", so "Arguments=--a=b" keeps "--a=b". Unknown names are skipped,
        // and a repeated name keeps its last value.
        const auto eq = line->find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        for (const auto& [name, member] : kMembers) {
            if (line->substr(0, eq) == name)
                shortcut.*member = std::string(line->substr(eq + 1));
        }
    }
    return shortcut;
}

void save(std::string_view windows_path, const Shortcut& shortcut) {
    // The text is built first, so a refused value throws before the file is touched.
    fs::write_file(windows_path, serialize(shortcut));
}

std::optional<Shortcut> load(std::string_view windows_path) {
    try {
        if (!fs::is_file(windows_path))
            return std::nullopt;
        return parse(fs::read_file(windows_path));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace host::lnk
