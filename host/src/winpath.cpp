/*
 * Splits Windows paths into prefix, root and names by their text alone, without asking the file
 * system, and builds joining, parents, comparison and name checks on that split. The prefix is
 * recognised first, because its kind decides whether "/" separates names as "\" does and whether a
 * root is implied; the rest is then walked name by name. Prefixes and components are views into
 * the caller's string, so that string must outlive them. Comparison turns the parts into lists of
 * lower-case strings, which own their text. No state is shared between calls.
 */
#include "host/winpath.hpp"

#include <algorithm>
#include <cctype>

#include "host/text.hpp"

namespace host::winpath {
namespace {

// After a verbatim prefix "/" is an ordinary character of a name, so only the backslash splits
// there.
bool is_verbatim_separator(char c) noexcept {
    return c == '\\';
}

bool is_drive_letter(char c) noexcept {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// "C:" at the start of `s`.
bool starts_with_drive(std::string_view s) noexcept {
    return s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':';
}

// The text up to the next separator, and the rest after that separator.
std::pair<std::string_view, std::string_view> next_name(std::string_view s, bool verbatim) noexcept {
    // Without a separator the whole text is the name and the rest is empty. A separator in front
    // gives an empty name, which the callers use to notice a missing server or share.
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (verbatim ? is_verbatim_separator(s[i]) : is_separator(s[i]))
            return {s.substr(0, i), s.substr(i + 1)};
    }
    return {s, {}};
}

// Number of bytes of `path` that belong to the prefix, given the parsed parts.
std::optional<Prefix> parse_prefix(std::string_view path) noexcept {
    // The prefix is cut from the path itself, so it keeps the letter case and slashes as written.
    // The code below only has to work out its length.
    auto make = [&](PrefixKind kind, std::size_t length) { return Prefix{kind, path.substr(0, length)}; };
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        const std::string_view rest = path.substr(2);
        // Only the exact backslash form is verbatim: "//?/" means something else to Windows.
        if (path.substr(0, 4) == R"(\\?\)") {
            const std::string_view body = path.substr(4);
            if (body.substr(0, 4) == R"(UNC\)") {
                auto [server, after_server] = next_name(body.substr(4), true);
                auto [share, after_share] = next_name(after_server, true);
                (void)after_share;
                // The 8 is the length of "\\?\UNC\". For "\\?\UNC\srv\data\x" the sum is 8 + 3 + 1
                // + 4 = 16, which leaves "\x" for the root and names. The separator after the
                // server counts only when a share follows.
                std::size_t length = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
                return make(PrefixKind::VerbatimUNC, length);
            }
            // The drive must end right after its colon: "\\?\C:\x" has the six-byte prefix
            // "\\?\C:", while "\\?\C:x" falls through and takes "C:x" as a plain verbatim name.
            if (starts_with_drive(body) && (body.size() == 2 || is_verbatim_separator(body[2]))) {
                return make(PrefixKind::VerbatimDisk, 6);
            }
            auto [name, after] = next_name(body, true);
            (void)after;
            return make(PrefixKind::Verbatim, 4 + name.size());
        }
        // Either slash is accepted around the dot. "\\.\COM1" gives 4 + 4 = 8 bytes, the device
        // name included.
        if (rest.size() >= 2 && rest[0] == '.' && is_separator(rest[1])) {
            auto [name, after] = next_name(rest.substr(2), false);
            (void)after;
            return make(PrefixKind::DeviceNS, 4 + name.size());
        }
        auto [server, after_server] = next_name(rest, false);
        auto [share, after_share] = next_name(after_server, false);
        (void)after_share;
        // Both parts are required: "\\srv\data" is a prefix of 2 + 3 + 1 + 4 = 10 bytes, but
        // "\\srv" alone has none and is read as a rooted path with one name.
        if (!server.empty() && !share.empty())
            return make(PrefixKind::UNC, 2 + server.size() + 1 + share.size());
        return std::nullopt;
    }
    if (starts_with_drive(path))
        return make(PrefixKind::Disk, 2);
    return std::nullopt;
}

// A component with its place in the path; `end` is where the text the
// component covers ends (for `parent`).
struct Located {
    Component component;
    std::size_t end;
};

// Lists the components in order, each with the offset where its text ends. A prefix can only be
// the first entry, and a root directly follows it or stands first.
std::vector<Located> parse(std::string_view path) {
    std::vector<Located> out;
    const auto prefix = parse_prefix(path);
    const bool verbatim = prefix && prefix->is_verbatim();
    std::size_t pos = 0;
    if (prefix) {
        pos = prefix->text.size();
        out.push_back({{ComponentKind::Prefix, prefix->text}, pos});
    }
    const bool physical_root = pos < path.size() && is_separator(path[pos]);
    // Only a plain drive can go without a root: "C:x" is relative to the drive's current folder. A
    // share or device is rooted even when no separator follows.
    const bool implicit_root = prefix && prefix->kind != PrefixKind::Disk;
    if (physical_root) {
        ++pos;
        // The root's text is a literal backslash, whichever slash the path has, so code that needs
        // the original spelling must use the offsets.
        out.push_back({{ComponentKind::RootDir, "\\"}, pos});
    } else if (implicit_root && !verbatim) {
        out.push_back({{ComponentKind::RootDir, "\\"}, pos});
    } else if (!prefix && !path.empty() && path[0] == '.' && (path.size() == 1 || is_separator(path[1]))) {
        // A leading "." of a relative path is kept: ".\x" says "here", not "search".
        ++pos;
        out.push_back({{ComponentKind::CurDir, path.substr(0, 1)}, pos});
    }
    while (pos < path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !(verbatim ? is_verbatim_separator(path[end]) : is_separator(path[end])))
            ++end;
        // Doubled and trailing separators give empty names, which are dropped: "C:\a\\b\" yields
        // "C:", "\", "a" and "b".
        const std::string_view name = path.substr(pos, end - pos);
        if (name == ".") {
            if (verbatim)
                out.push_back({{ComponentKind::CurDir, name}, end});
        } else if (name == "..") {
            // Kept as a component of its own and not folded into the name before it; only join
            // resolves it, and only on a verbatim base.
            out.push_back({{ComponentKind::ParentDir, name}, end});
        } else if (!name.empty()) {
            out.push_back({{ComponentKind::Normal, name}, end});
        }
        // Steps over the separator. After the last name this may be one past the end, which ends
        // the loop.
        pos = end + 1;
    }
    return out;
}

// Unlike the component list, this also counts the implied root of a verbatim prefix: "\\?\C:" is
// rooted here although no root entry is listed for it.
bool has_root(std::string_view path) noexcept {
    const auto p = parse_prefix(path);
    const std::size_t pos = p ? p->text.size() : 0;
    if (pos < path.size() && is_separator(path[pos]))
        return true;
    return p && p->kind != PrefixKind::Disk;
}

// Puts one backslash between parts, but none before or after the root, which is itself that
// backslash: "\\?\C:", "\", "a", "b" becomes "\\?\C:\a\b".
std::string render_verbatim(const std::vector<Component>& parts) {
    std::string out;
    bool need_separator = false;
    for (const auto& c : parts) {
        if (need_separator && c.kind != ComponentKind::RootDir)
            out += '\\';
        out += c.text;
        switch (c.kind) {
            case ComponentKind::RootDir:
                need_separator = false;
                break;
            case ComponentKind::Prefix:
                need_separator = !c.text.empty();
                break;
            default:
                need_separator = true;
        }
    }
    return out;
}

}  // namespace

bool is_separator(char c) noexcept {
    return c == '\\' || c == '/';
}

std::optional<Prefix> prefix(std::string_view path) noexcept {
    return parse_prefix(path);
}

std::vector<Component> components(std::string_view path) {
    std::vector<Component> out;
    for (const auto& l : parse(path)) out.push_back(l.component);
    return out;
}

// Needs both halves: "\x" has a root but no drive, and "C:x" has a drive but no root, so neither
// is absolute.
bool is_absolute(std::string_view path) noexcept {
    return parse_prefix(path).has_value() && has_root(path);
}

std::string join(std::string_view base, std::string_view name) {
    // A name with any prefix of its own replaces the base, even the drive-relative "C:x".
    if (is_absolute(name) || parse_prefix(name))
        return std::string(name);

    const auto base_prefix = parse_prefix(base);
    if (base_prefix && base_prefix->is_verbatim() && !name.empty()) {
        // Nothing normalises a verbatim path later, so "." and ".." of the
        // name are resolved here.
        std::vector<Component> parts = components(base);
        // The name has no prefix, so "/" splits it too. "\\?\C:\a" joined with "../b" drops "a",
        // adds "b" and gives "\\?\C:\b".
        for (const auto& c : components(name)) {
            switch (c.kind) {
                case ComponentKind::RootDir:
                    // Keeps only the prefix, which is the first part of any verbatim base.
                    parts.resize(1);
                    parts.push_back(c);
                    break;
                case ComponentKind::CurDir:
                    break;
                case ComponentKind::ParentDir:
                    // Only names are removed, so ".." stops at the root or prefix and cannot climb
                    // out of the drive or share.
                    if (!parts.empty() && parts.back().kind == ComponentKind::Normal)
                        parts.pop_back();
                    break;
                default:
                    parts.push_back(c);
            }
        }
        return render_verbatim(parts);
    }

    if (has_root(name)) {
        // "\x" keeps the base's drive or share and replaces the rest.
        std::string out(base_prefix ? base_prefix->text : std::string_view{});
        out += name;
        return out;
    }
    bool need_separator = !base.empty() && !is_separator(base.back());
    // "C:" with "x" stays "C:x"; a separator would turn a drive-relative path into one from the
    // drive's root.
    if (base_prefix && base_prefix->kind == PrefixKind::Disk && base.size() == 2)
        need_separator = false;
    std::string out(base);
    if (need_separator)
        out += '\\';
    out += name;
    return out;
}

// Cuts after the component before the last, so the spelling is kept and trailing separators go:
// "C:\a\b\" gives "C:\a", and "C:\a" gives "C:\". A single component, or a path that ends in its
// root or prefix, has no parent. A final ".." is cut off like a name, not resolved.
std::optional<std::string> parent(std::string_view path) {
    const auto parts = parse(path);
    if (parts.size() < 2)
        return std::nullopt;
    switch (parts.back().component.kind) {
        case ComponentKind::Normal:
        case ComponentKind::CurDir:
        case ComponentKind::ParentDir:
            break;
        default:
            return std::nullopt;
    }
    return std::string(path.substr(0, parts[parts.size() - 2].end));
}

std::optional<std::string> file_name(std::string_view path) {
    const auto parts = parse(path);
    if (parts.empty() || parts.back().component.kind != ComponentKind::Normal)
        return std::nullopt;
    return std::string(parts.back().component.text);
}

// Gives the first fault found, in the order not absolute, dot component, root. An inner "." is
// seen only in a verbatim path, since parsing drops it from others.
std::optional<FolderPathFault> folder_path_fault(std::string_view path) {
    if (!is_absolute(path))
        return FolderPathFault::NotAbsolute;
    const auto parts = components(path);
    if (std::any_of(parts.begin(), parts.end(), [](const Component& c) {
            return c.kind == ComponentKind::CurDir || c.kind == ComponentKind::ParentDir;
        })) {
        return FolderPathFault::DotComponent;
    }
    if (std::none_of(parts.begin(), parts.end(),
                     [](const Component& c) { return c.kind == ComponentKind::Normal; }))
        return FolderPathFault::Root;
    return std::nullopt;
}

namespace {

// The drive or share a verbatim or device prefix stands for, in its plain
// form ("C:", "\\server\share"); the prefix itself when it names neither.
std::string resolved_prefix(const Prefix& p) {
    // The offsets skip the fixed openings: 4 bytes of "\\?\" leave "C:", and 8 bytes of "\\?\UNC\"
    // leave "srv\data", which gets its two backslashes back.
    switch (p.kind) {
        case PrefixKind::VerbatimDisk:
            return std::string(p.text.substr(4, 2));
        case PrefixKind::VerbatimUNC:
            return "\\\\" + std::string(p.text.substr(8));
        case PrefixKind::DeviceNS:
        case PrefixKind::Verbatim: {
            const std::string_view name = p.text.substr(4);
            if (starts_with_drive(name) && name.size() == 2)
                return std::string(name);
            return std::string(p.text);
        }
        case PrefixKind::UNC:
        case PrefixKind::Disk:
            break;
    }
    return std::string(p.text);
}

}  // namespace

// One lower-case entry for each component, so "C:\Ab\.\c" becomes "c:", "\", "ab", "c". A ".."
// stays an entry: "a\..\b" and "b" have different keys.
ComparisonKey comparison_key(std::string_view path, Spelling spelling) {
    ComparisonKey key;
    const auto p = parse_prefix(path);
    for (const auto& c : components(path)) {
        switch (c.kind) {
            case ComponentKind::CurDir:
                continue;
            case ComponentKind::RootDir:
                key.emplace_back("\\");
                break;
            case ComponentKind::ParentDir:
                key.emplace_back("..");
                break;
            case ComponentKind::Prefix: {
                // In the resolved spelling "\\?\C:\x" and "C:\x" get equal keys; otherwise the
                // prefix is compared as written, apart from case.
                std::string text =
                    spelling == Spelling::Resolved && p ? resolved_prefix(*p) : std::string(c.text);
                if (spelling == Spelling::Resolved)
                    std::replace(text.begin(), text.end(), '/', '\\');
                key.push_back(text::to_lower(text));
                break;
            }
            case ComponentKind::Normal:
                key.push_back(text::to_lower(c.text));
                break;
        }
    }
    return key;
}

bool same_path(std::string_view a, std::string_view b, Spelling spelling) {
    return comparison_key(a, spelling) == comparison_key(b, spelling);
}

// Compares whole entries, so "C:\ab" is not inside "C:\a", and a folder is not inside itself. The
// size test also keeps std::equal from reading past the end of the path. An empty folder key
// contains nothing.
bool is_inside(const ComparisonKey& path, const ComparisonKey& folder) noexcept {
    return !folder.empty() && path.size() > folder.size() &&
           std::equal(folder.begin(), folder.end(), path.begin());
}

bool is_inside(std::string_view path, std::string_view folder, Spelling spelling) {
    return is_inside(comparison_key(path, spelling), comparison_key(folder, spelling));
}

bool is_device_name(std::string_view component) noexcept {
    // Only the part before the first dot counts, without its trailing blanks: "nul .tar.gz" is
    // tested as "nul".
    std::string_view base = component.substr(0, component.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view dev : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
        if (host::text::ascii_iequals(base, dev))
            return true;
    if (base.size() >= 4 && (host::text::ascii_iequals(base.substr(0, 3), "COM") ||
                             host::text::ascii_iequals(base.substr(0, 3), "LPT"))) {
        // Exactly one digit from 1 to 9 may follow, so "COM0" and "COM10" are ordinary names. The
        // superscripts are compared as strings because each takes more than one byte in UTF-8.
        const std::string_view digit = base.substr(3);
        if (digit.size() == 1 && digit[0] >= '1' && digit[0] <= '9')
            return true;
        // Superscript one, two and three count as digits too.
        for (std::string_view sup : {"\u00B9", "\u00B2", "\u00B3"})
            if (digit == sup)
                return true;
    }
    return false;
}

// Folder names are tested as well as the last one: "C:\aux\x" gives "aux". The prefix is not, so
// "\\.\COM1" gives nothing.
std::optional<std::string> device_name(std::string_view path) {
    for (const auto& c : components(path)) {
        if (c.kind == ComponentKind::Normal && is_device_name(c.text))
            return std::string(c.text);
    }
    return std::nullopt;
}

std::optional<std::string> dot_or_blank_name(std::string_view path) {
    for (const auto& c : components(path)) {
        if (c.kind == ComponentKind::Normal && ends_in_dot_or_blank(c.text))
            return std::string(c.text);
    }
    return std::nullopt;
}

bool is_forbidden_in_name(char c) noexcept {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would count as
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == '?' || c == '*' || c == ':';
}

bool ends_in_dot_or_blank(std::string_view name) noexcept {
    return !name.empty() && (name.back() == '.' || name.back() == ' ');
}

// The order decides which fault is given: "nul." is reported for its final dot, not as a device.
// An empty name has no fault here.
std::optional<NameFault> name_fault(std::string_view name) noexcept {
    if (name == "." || name == "..")
        return std::nullopt;
    if (std::any_of(name.begin(), name.end(), is_forbidden_in_name))
        return NameFault::ForbiddenCharacter;
    if (ends_in_dot_or_blank(name))
        return NameFault::TrailingDotOrBlank;
    if (is_device_name(name))
        return NameFault::DeviceName;
    return std::nullopt;
}

std::optional<char> forbidden_character(std::string_view path) noexcept {
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char c = path[i];
        if (c != ':' && is_forbidden_in_name(c)) {
            // The "?" of a verbatim prefix is its own syntax, not a name.
            if (c == '?' && i == 2 && path.starts_with("\\\\?\\"))
                continue;
            return c;
        }
        if (c == ':') {
            const auto p = parse_prefix(path);
            // A colon passes only as the last byte of a prefix, right after a drive letter. In
            // "C:\a:b" the one at index 1 ends the two-byte prefix, and the one at index 4 is
            // returned.
            const bool drive_colon = p &&
                                     (p->kind == PrefixKind::Disk || p->kind == PrefixKind::VerbatimDisk ||
                                      p->kind == PrefixKind::DeviceNS || p->kind == PrefixKind::Verbatim) &&
                                     i + 1 == p->text.size() && i >= 1 && is_drive_letter(path[i - 1]);
            if (!drive_colon)
                return c;
        }
    }
    return std::nullopt;
}

}  // namespace host::winpath
