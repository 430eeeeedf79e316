// The host layer's stand-in for cmd.exe: `cmd [/D] [/S] [/V:OFF] /C <line>`
// where the line runs one batch file. It runs the batch subset the product
// writes, on Windows paths in the emulated prefix:
//   @echo off, empty lines, :label, goto label
//   tasklist (standins/tasklist.hpp) piped into find "text"
//   if [not] errorlevel N <command> | (   ...   )
//   if [not] exist "path" <command> | (   ...   )
//   timeout /t N [/nobreak], del [/f] [/q] "file"..., rmdir [/s] [/q] "folder"
//   redirections 2>nul, >nul, 2>&1
// Anything else is refused with cmd's own "is not recognized" line and error
// level 9009, and the batch goes on.
//
// Where Windows' cmd and Wine's differ, it does what Wine's does (the Windows
// tests run Wine's), the harsher of the two:
//   - %NAME% is replaced by the variable's value (nothing for an unknown
//     name), and the value is read again: a "%NAME%" inside it is expanded
//     too, "%%" becomes "%" and a lone "%" is dropped. Windows' cmd takes the
//     value as it is.
//   - `rmdir /s` goes through links: through a link to a folder it removes
//     everything in that folder and the folder (the link stays), through a
//     link to a file it deletes that file; `del` of a link deletes the file it
//     leads to. Windows' cmd removes a link as a link.
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "standins/process_snapshot.hpp"
#include "standins/tasklist.hpp"

namespace {

using host::text::ascii_lower;

std::string trim(std::string_view text) {
    std::size_t start = 0, end = text.size();
    while (start < end && (text[start] == ' ' || text[start] == '\t')) ++start;
    while (end > start && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return std::string(text.substr(start, end - start));
}

// %NAME% from the environment (an unknown name expands to nothing, as in a
// batch file), %% to %, a lone % dropped; as Wine's cmd does, a value is read
// again from its start, so a "%" in it is expanded in turn. A value that keeps
// naming itself stops growing at 64 KiB.
std::string expand(std::string_view line) {
    std::string text(line);
    std::size_t at = 0;
    while ((at = text.find('%', at)) != std::string::npos) {
        if (at + 1 < text.size() && text[at + 1] == '%') {
            text.erase(at, 1);
            ++at;
            continue;
        }
        const std::size_t end = text.find('%', at + 1);
        if (end == std::string::npos) {
            text.erase(at, 1);
            continue;
        }
        const std::string name = text.substr(at + 1, end - at - 1);
        const std::string value = host::env::get(name).value_or("");
        text.replace(at, end - at + 1, value);
        if (text.size() > 64 * 1024)
            break;
    }
    return text;
}

// Splits at blanks outside double quotes; quotes stay in the words.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, in_word = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word)
                out.push_back(std::exchange(current, {}));
            in_word = false;
            continue;
        }
        current += c;
        in_word = true;
    }
    if (in_word)
        out.push_back(current);
    return out;
}

std::string unquote(std::string_view word) {
    std::string out;
    for (char c : word) {
        if (c != '"')
            out += c;
    }
    return out;
}

// Wine's del: a link is not deleted, the file it leads to is.
void delete_through_link(const std::string& path) {
    std::string target = path;
    if (host::fs::type_of(path, false) == host::fs::FileType::Symlink) {
        auto real = host::fs::real_path(path);
        if (!real)
            throw std::runtime_error("a link to nothing");
        target = std::move(*real);
    }
    host::fs::set_readonly(target, false);
    host::fs::remove_file(target);
}

// Wine's rmdir /s: what a link leads to goes, the link stays (so a folder
// holding one stays too). Errors below the top are passed over, as cmd goes on.
void remove_through_links(const std::string& path) {
    switch (host::fs::type_of(path, false)) {
        case host::fs::FileType::Symlink: {
            const auto real = host::fs::real_path(path);
            if (real && host::fs::is_dir(*real))
                remove_through_links(*real);
            else if (real)
                delete_through_link(*real);
            return;
        }
        case host::fs::FileType::Directory:
            break;
        case host::fs::FileType::None:
            throw std::runtime_error("The system cannot find the file specified.");
        default:
            delete_through_link(path);
            return;
    }
    for (const auto& entry : host::fs::list_dir(path)) {
        try {
            remove_through_links(host::winpath::join(path, entry.name));
        } catch (const std::exception&) {
        }
    }
    host::fs::remove_empty_dir(path);
}

struct Result {
    int level = 0;
    std::string out;
};

class Batch {
  public:
    explicit Batch(std::vector<std::string> lines) : lines_(std::move(lines)) {}

    int run() {
        while (pc_ < lines_.size()) {
            const std::string line = trim(expand(lines_[pc_++]));
            execute_line(line);
        }
        return level_;
    }

  private:
    void execute_line(std::string line) {
        if (line.empty() || line == ")" || line.front() == ':')
            return;
        if (line.front() == '@')
            line = trim(line.substr(1));
        const auto ws = words(line);
        if (ws.empty())
            return;
        const std::string verb = ascii_lower(ws[0]);
        if (verb == "echo")
            return;
        if (verb == "goto") {
            go_to(ws.size() > 1 ? ws[1] : "");
            return;
        }
        if (verb == "if") {
            run_if(line);
            return;
        }
        run_pipeline(line);
    }

    void go_to(std::string label) {
        if (!label.empty() && label.front() == ':')
            label.erase(0, 1);
        if (ascii_lower(label) == "eof") {
            pc_ = lines_.size();
            return;
        }
        for (std::size_t i = 0; i < lines_.size(); ++i) {
            const std::string l = trim(lines_[i]);
            if (!l.empty() && l.front() == ':' && ascii_lower(trim(l.substr(1))) == ascii_lower(label)) {
                pc_ = i + 1;
                return;
            }
        }
        std::fputs("The system cannot find the batch label specified\n", stderr);
        pc_ = lines_.size();
    }

    // if [not] errorlevel N rest | if [not] exist path rest
    void run_if(const std::string& line) {
        auto ws = words(line);
        std::size_t at = 1;
        bool negate = false;
        if (at < ws.size() && ascii_lower(ws[at]) == "not") {
            negate = true;
            ++at;
        }
        if (at + 1 >= ws.size()) {
            unknown(line);
            return;
        }
        bool condition = false;
        const std::string kind = ascii_lower(ws[at]);
        if (kind == "errorlevel") {
            condition = level_ >= std::stoi(ws[at + 1]);
        } else if (kind == "exist") {
            condition = host::fs::exists(unquote(ws[at + 1]));
        } else {
            unknown(line);
            return;
        }
        if (negate)
            condition = !condition;
        // The rest of the line after the condition's words.
        std::size_t pos = 0;
        for (std::size_t i = 0; i <= at + 1; ++i) {
            pos = line.find(ws[i], pos) + ws[i].size();
        }
        const std::string rest = trim(std::string_view(line).substr(pos));
        if (rest == "(") {
            if (!condition)
                skip_block();
            return;
        }
        if (condition)
            execute_line(rest);
    }

    void skip_block() {
        int depth = 1;
        while (pc_ < lines_.size() && depth > 0) {
            const std::string l = trim(lines_[pc_++]);
            if (l == ")")
                --depth;
            else if (!l.empty() && l.back() == '(')
                ++depth;
        }
    }

    void unknown(const std::string& line) {
        const auto ws = words(line);
        std::fprintf(stderr, "'%s' is not recognized as an internal or external command,\n",
                     ws.empty() ? "" : ws[0].c_str());
        level_ = 9009;
    }

    // Commands joined by "|": each one's output is the next one's input.
    void run_pipeline(const std::string& line) {
        std::vector<std::string> parts;
        std::string current;
        bool quoted = false;
        for (char c : line) {
            if (c == '"')
                quoted = !quoted;
            if (c == '|' && !quoted) {
                parts.push_back(trim(current));
                current.clear();
                continue;
            }
            current += c;
        }
        parts.push_back(trim(current));
        std::string input;
        Result result;
        for (const auto& part : parts) {
            result = run_simple(part, input);
            input = result.out;
        }
        level_ = result.level;
        std::fwrite(result.out.data(), 1, result.out.size(), stdout);
    }

    Result run_simple(const std::string& text, const std::string& input) {
        std::vector<std::string> args;
        bool discard_out = false;
        for (const auto& w : words(text)) {
            const std::string l = ascii_lower(w);
            if (l == ">nul" || l == "1>nul") {
                discard_out = true;
                continue;
            }
            if (l == "2>nul" || l == "2>&1")
                continue;
            args.push_back(w);
        }
        Result result;
        if (args.empty())
            return result;
        const std::string verb = ascii_lower(args[0]);
        if (verb == "tasklist") {
            result = tasklist(args);
        } else if (verb == "find") {
            result = find(args, input);
        } else if (verb == "timeout") {
            for (std::size_t i = 1; i + 1 < args.size(); ++i) {
                if (ascii_lower(args[i]) == "/t")
                    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(args[i + 1])));
            }
        } else if (verb == "del" || verb == "erase") {
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (args[i].front() == '/')
                    continue;
                const std::string path = unquote(args[i]);
                try {
                    delete_through_link(path);
                } catch (const std::exception&) {
                    std::fprintf(stderr, "Could Not Find %s\n", path.c_str());
                }
            }
        } else if (verb == "rmdir" || verb == "rd") {
            bool recursive = false;
            for (std::size_t i = 1; i < args.size(); ++i) {
                if (ascii_lower(args[i]) == "/s") {
                    recursive = true;
                    continue;
                }
                if (args[i].front() == '/')
                    continue;
                const std::string path = unquote(args[i]);
                try {
                    if (recursive)
                        remove_through_links(path);
                    else
                        host::fs::remove_empty_dir(path);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "%s\n", e.what());
                    result.level = 145;
                }
            }
        } else {
            unknown(text);
            result.level = 9009;
        }
        if (discard_out)
            result.out.clear();
        return result;
    }

    // The table or the notice goes down the pipe; a refusal to standard
    // error, as cmd leaves it there.
    static Result tasklist(const std::vector<std::string>& args) {
        std::vector<std::string> unquoted;
        for (std::size_t i = 1; i < args.size(); ++i) unquoted.push_back(unquote(args[i]));
        const auto processes = standins::all_processes();
        auto listed = standins::tasklist::run(unquoted, processes);
        std::fwrite(listed.err.data(), 1, listed.err.size(), stderr);
        return {listed.exit_code, std::move(listed.out)};
    }

    // find "text": the input lines holding the text; level 1 when none does.
    static Result find(const std::vector<std::string>& args, const std::string& input) {
        Result result;
        if (args.size() < 2) {
            result.level = 2;
            return result;
        }
        const std::string needle = unquote(args[1]);
        result.level = 1;
        std::size_t start = 0;
        while (start < input.size()) {
            std::size_t end = input.find('\n', start);
            if (end == std::string::npos)
                end = input.size();
            const std::string l = input.substr(start, end - start);
            if (l.find(needle) != std::string::npos) {
                result.out += l + "\n";
                result.level = 0;
            }
            start = end + 1;
        }
        return result;
    }

    std::vector<std::string> lines_;
    std::size_t pc_ = 0;
    int level_ = 0;
};

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string l = text.substr(start, end - start);
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        out.push_back(std::move(l));
        start = end + 1;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    host::process::ensure_standard_streams();
    int at = 1;
    bool strip = false;
    for (; at < argc; ++at) {
        const std::string flag = ascii_lower(argv[at]);
        if (flag == "/d" || flag == "/v:off" || flag == "/q")
            continue;
        if (flag == "/s") {
            strip = true;
            continue;
        }
        break;
    }
    if (at >= argc || ascii_lower(argv[at]) != "/c") {
        std::fputs("cmd stand-in: expected [/D] [/S] [/V:OFF] /C <batch file>\n", stderr);
        return 1;
    }
    std::string tail;
    for (int i = at + 1; i < argc; ++i) {
        if (!tail.empty())
            tail += ' ';
        tail += argv[i];
    }
    // /S: the first and the last quote of the line are taken off.
    if (strip && tail.size() >= 2 && tail.front() == '"') {
        const auto last = tail.rfind('"');
        tail = tail.substr(1, last - 1) + tail.substr(last + 1);
    }
    const auto ws = words(tail);
    if (ws.empty()) {
        std::fputs("cmd stand-in: no batch file\n", stderr);
        return 1;
    }
    const std::string script = unquote(ws[0]);
    const std::string name = ascii_lower(script);
    if (!(name.ends_with(".cmd") || name.ends_with(".bat"))) {
        std::fprintf(stderr, "cmd stand-in: only batch files are run, not '%s'\n", script.c_str());
        return 1;
    }
    std::string text;
    try {
        text = host::fs::read_file(script);
    } catch (const std::exception&) {
        std::fputs("The system cannot find the path specified.\n", stderr);
        return 1;
    }
    return Batch(split_lines(text)).run();
}
