#include "host/process.hpp"

namespace host::process {

std::string quote_arg(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos)
        return std::string(arg);
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes right before a quote are escapes there: double them
            // and escape the quote itself.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Before the closing quote, backslashes would escape it: double them.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string build_command_line(const std::vector<std::string>& args) {
    std::string line;
    for (const auto& arg : args) {
        if (!line.empty())
            line += ' ';
        line += quote_arg(arg);
    }
    return line;
}

std::vector<std::string> split_command_line(std::string_view line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    const auto blank = [&](std::size_t at) {
        return at < line.size() && (line[at] == ' ' || line[at] == '\t');
    };

    // The program name: up to the next quote when it starts with one (no
    // escapes at all), else up to the first blank.
    if (line.empty())
        return args;
    std::string program;
    if (line[0] == '"') {
        for (i = 1; i < line.size() && line[i] != '"'; ++i) program += line[i];
        if (i < line.size())
            ++i;  // the closing quote
    } else {
        for (; i < line.size() && !blank(i); ++i) program += line[i];
    }
    args.push_back(std::move(program));
    while (blank(i)) ++i;

    // The other arguments: 2n backslashes and a quote give n backslashes and
    // toggle quoting, 2n+1 give n backslashes and a literal quote; other
    // backslashes are literal. Inside quotes a doubled quote gives a literal
    // quote and ends the quoting.
    std::string current;
    bool in_arg = false;
    int quotes = 0;  // 0 outside quotes, 1 inside
    std::size_t backslashes = 0;
    while (i < line.size()) {
        const char c = line[i];
        if ((c == ' ' || c == '\t') && quotes == 0) {
            if (in_arg)
                args.push_back(std::move(current));
            current.clear();
            in_arg = false;
            backslashes = 0;
            ++i;
            continue;
        }
        in_arg = true;
        if (c == '\\') {
            current += c;
            ++backslashes;
            ++i;
            continue;
        }
        if (c != '"') {
            current += c;
            backslashes = 0;
            ++i;
            continue;
        }
        if (backslashes % 2 == 0) {
            current.resize(current.size() - backslashes / 2);
            ++quotes;
        } else {
            current.resize(current.size() - backslashes / 2 - 1);
            current += '"';
        }
        backslashes = 0;
        ++i;
        while (i < line.size() && line[i] == '"') {
            if (++quotes == 3) {
                current += '"';
                quotes = 0;
            }
            ++i;
        }
        if (quotes == 2)
            quotes = 0;
    }
    if (in_arg)
        args.push_back(std::move(current));
    return args;
}

}  // namespace host::process
