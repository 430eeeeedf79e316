/*
 * Decides whether a folder holds an install made by this product, so that callers can tell it from
 * a stranger's folder. A folder counts when an uninstall entry names it, or when a token under the
 * current user's registry key matches the marker file inside it; in both cases the owner check has
 * to pass first. Paths are compared by their real location as well as by spelling, so a link or
 * another spelling leads to the same answer.
 */
#include "installer/suite/install_records.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

#include "host/fs.hpp"
#include "host/os_error.hpp"
#include "host/registry.hpp"
#include "host/secure_folder.hpp"
#include "host/winpath.hpp"
#include "updater/paths.hpp"
#include "updater/uninstall_entries.hpp"

namespace installer {
namespace {

// Larger markers are not ours, and are not read further.
constexpr std::size_t kMarkerReadLimit = 4096;

// The marker's content, read without following a link in its place, or
// nothing when it cannot be read or is larger than any marker of ours.
std::optional<std::string> read_marker(std::string_view folder) {
    try {
        host::fs::File file(host::winpath::join(folder, kUnfinishedInstallMarker),
                            host::fs::File::Mode::ReadNoLink);
        std::string content;
        for (;;) {
            // Asking for one byte over the limit shows when a file is too large: 4097 bytes are
            // refused, while 4096 are followed by a one-byte read that comes back empty and ends
            // the loop. The request never drops to zero, which would look like the end of the
            // file.
            const std::string chunk = file.read_some(kMarkerReadLimit + 1 - content.size());
            if (chunk.empty())
                return content;
            content += chunk;
            if (content.size() > kMarkerReadLimit)
                return std::nullopt;
        }
    } catch (const host::OsError&) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::string> folder_real_path(std::string_view folder) {
    try {
        return host::fs::final_path(folder);
    } catch (const host::OsError&) {
        return std::nullopt;
    }
}

// The registry value is named after the folder's real path, so different spellings of one folder
// share a record. A folder that cannot be resolved has no name and therefore no record.
std::optional<std::u16string> token_record_name(std::string_view folder) {
    const auto real = folder_real_path(folder);
    if (!real)
        return std::nullopt;
    return host::registry::to_utf16(*real);
}

// holds_unfinished_install compares the whole marker with this text, so a change to the wording or
// the line ending makes markers already on disk stop matching.
std::string unfinished_marker_text(std::string_view token) {
    return fmt::format("{}Token: {}\r\n", kUnfinishedInstallText, token);
}

std::optional<std::string> recorded_token(std::u16string_view name) {
    namespace reg = host::registry;
    reg::KeyGuard key;
    if (reg::open_key(reg::kCurrentUser, kUnfinishedInstallsKey, reg::kKeyQueryValue, key.out()) !=
        reg::kSuccess)
        return std::nullopt;
    std::array<std::uint8_t, 512> data{};
    auto size = static_cast<std::uint32_t>(data.size());
    reg::ValueType type = reg::kRegNone;
    // Size goes in as the buffer's capacity and comes back as the bytes stored. A value over 512
    // bytes fails the query, and one of another type is ignored.
    if (reg::query_value(key.get(), name, &type, data.data(), &size) != reg::kSuccess || type != reg::kRegSz)
        return std::nullopt;
    std::u16string text;
    // Joins byte pairs, low byte first: 0x41 0x00 becomes 'A'. The i + 1 bound drops an odd last
    // byte and copes with a size of 0. Terminators are stripped next, as a registry string may be
    // stored with or without them.
    for (std::uint32_t i = 0; i + 1 < size; i += 2)
        text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    auto token = reg::to_utf8(text);
    // Two characters are expected per token byte; any other length is treated as no record.
    if (!token || token->size() != 2 * kUnfinishedTokenBytes)
        return std::nullopt;
    return token;
}

bool holds_unfinished_install(std::string_view folder) {
    const auto name = token_record_name(folder);
    if (!name)
        return false;
    const auto token = recorded_token(*name);
    if (!token)
        return false;
    const auto marker = read_marker(folder);
    return marker && *marker == unfinished_marker_text(*token);
}

bool is_registered_install(std::string_view folder) {
    // The real path is looked up once, and only when no entry names the
    // folder as it is spelled.
    std::optional<std::optional<std::string>> real;
    for (const auto& entry : updater::list_uninstall_entries()) {
        if (entry.install_location.empty())
            continue;
        if (updater::same_path(entry.install_location, folder))
            return true;
        // The outer optional says whether the lookup was made, the inner one whether it succeeded,
        // so a failed lookup is not repeated for each entry.
        if (!real)
            real = folder_real_path(folder);
        if (!*real)
            continue;
        if (const auto location = folder_real_path(entry.install_location);
            location && updater::same_path(*location, **real))
            return true;
    }
    return false;
}

bool owned_by_this_user(std::string_view folder) {
    // Only a real directory is put to the owner check; any other reported type gives true and
    // leaves the decision to the caller's remaining tests.
    return host::fs::type_of(folder, false) != host::fs::FileType::Directory ||
           host::secure_folder::owned_by_trusted(folder);
}

bool is_install_of_ours(std::string_view folder) {
    return owned_by_this_user(folder) && (is_registered_install(folder) || holds_unfinished_install(folder));
}

}  // namespace installer
