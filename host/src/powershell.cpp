/*
 * Builds PowerShell scripts from templates and reads the values back out of finished ones.
 * fill_template() puts a quoted literal into each hole, and match_template() reverses that through
 * parse_literal(), so the quoting and parsing rules must change together. command() turns a script
 * into a process call.
 */
#include "host/powershell.hpp"

#include <stdexcept>

namespace host::powershell {

// PowerShell also takes the curly single quotes as string delimiters, so they count like the ASCII
// one. quote_length is in bytes and is set only when the result is true.
bool starts_with_quote(std::string_view text, std::size_t& quote_length) noexcept {
    if (!text.empty() && text[0] == '\'') {
        quote_length = 1;
        return true;
    }
    // U+2018..U+201B are E2 80 98..9B in UTF-8.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xE2 &&
        static_cast<unsigned char>(text[1]) == 0x80 && static_cast<unsigned char>(text[2]) >= 0x98 &&
        static_cast<unsigned char>(text[2]) <= 0x9B) {
        quote_length = 3;
        return true;
    }
    return false;
}

// A quote is doubled to stand for itself: it's becomes 'it''s'. A curly quote is doubled as a
// whole three-byte sequence.
std::string quote_literal(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('\'');
    while (!text.empty()) {
        std::size_t length = 0;
        if (starts_with_quote(text, length)) {
            out.append(text.substr(0, length));
            out.append(text.substr(0, length));
        } else {
            length = 1;
            out.push_back(text[0]);
        }
        text.remove_prefix(length);
    }
    out.push_back('\'');
    return out;
}

// Gives the unquoted value and the number of bytes read, both delimiters included: 'it''s'
// followed by other text gives it's and 7. A missing opening or closing quote gives nullopt.
std::optional<std::pair<std::string, std::size_t>> parse_literal(std::string_view text) {
    std::size_t length = 0;
    if (!starts_with_quote(text, length))
        return std::nullopt;
    std::size_t pos = length;
    std::string value;
    while (pos < text.size()) {
        if (starts_with_quote(text.substr(pos), length)) {
            std::size_t next = 0;
            if (starts_with_quote(text.substr(pos + length), next)) {
                // The first quote of a pair is the one kept, even when the two are of different
                // kinds.
                value.append(text.substr(pos, length));
                pos += length + next;
                continue;
            }
            return std::make_pair(std::move(value), pos + length);
        }
        value.push_back(text[pos]);
        ++pos;
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> match_template(std::string_view script, std::string_view templ) {
    std::vector<std::string> values;
    while (true) {
        const auto hole = templ.find(kHole);
        const std::string_view fixed = templ.substr(0, hole);
        // substr() clamps to what is left, so a script that is too short simply compares unequal.
        if (script.substr(0, fixed.size()) != fixed)
            return std::nullopt;
        script.remove_prefix(fixed.size());
        if (hole == std::string_view::npos)
            break;
        templ.remove_prefix(hole + kHole.size());
        auto literal = parse_literal(script);
        if (!literal)
            return std::nullopt;
        values.push_back(std::move(literal->first));
        script.remove_prefix(literal->second);
    }
    // Text left after the template's last fixed part means the script is not an instance of it.
    if (!script.empty())
        return std::nullopt;
    return values;
}

std::string fill_template(std::string_view templ, const std::vector<std::string>& values) {
    std::string out;
    std::size_t used = 0;
    while (true) {
        const auto hole = templ.find(kHole);
        out.append(templ.substr(0, hole));
        if (hole == std::string_view::npos)
            break;
        // Checked before indexing; the opposite mismatch, values left over, can only be seen after
        // the last hole.
        if (used == values.size())
            throw std::invalid_argument("script template has more holes than values");
        out.append(quote_literal(values[used++]));
        templ.remove_prefix(hole + kHole.size());
    }
    if (used != values.size())
        throw std::invalid_argument("script template has fewer holes than values");
    return out;
}

process::Command command(std::string script, std::vector<std::pair<std::string, std::string>> extra_env) {
    process::Command cmd;
    cmd.program = "powershell";
    cmd.args = {"-NoProfile", "-NonInteractive", "-Command", process::Arg(std::move(script))};
    cmd.extra_env = std::move(extra_env);
    cmd.no_window = true;
    return cmd;
}

}  // namespace host::powershell
