// The shortcut-removal script (product_scripts/shortcut_cleanup.hpp),
// carried out through the host layer's files: each .lnk file is read for its
// TargetPath as WScript.Shell's CreateShortcut would (standins/shortcut_file.hpp).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "product_scripts/shortcut_cleanup.hpp"
#include "standins/powershell.hpp"
#include "standins/shortcut_file.hpp"

namespace standins::powershell {
namespace {

// An unset variable reads as empty, so an unset list yields one empty piece, which run skips.
std::string var(const char* name) {
    return host::env::get(name).value_or("");
}

// `-split '\|'`: every piece, empty ones included.
std::vector<std::string> split_bar(const std::string& text) {
    // "a||b" gives "a", "" and "b", and empty text gives one empty piece, so callers must skip the
    // empty ones.
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = text.find('|', start);
        out.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            return out;
        start = bar + 1;
    }
}

void line(const std::string& text) {
    const std::string out = text + "\r\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Remove-Item -Force: read-only files too; failures are silent.
void remove_item(const std::string& path) {
    try {
        if (host::fs::type_of(path, false) == host::fs::FileType::Directory) {
            host::fs::remove_empty_dir(path);
        } else {
            // Windows refuses to delete a read-only file, so the flag has to go first.
            host::fs::set_readonly(path, false);
            host::fs::remove_file(path);
        }
    } catch (const std::exception&) {
    }
}

void check_shortcut(const std::string& dir, const std::string& lnk) {
    const std::string target = shortcut_target(lnk);
    // The closing backslash stops the match at a folder boundary: with C:\App, the target
    // C:\App\x.exe matches but C:\Apple\x.exe does not.
    const std::string root = dir + "\\";
    // OrdinalIgnoreCase, close enough for the names in question.
    const std::string lower_target = host::text::to_lower(target);
    // An empty dir must keep the shortcut, because root would then be a single backslash and match
    // any network target such as \\server\share. An unreadable shortcut has an empty target and is
    // kept too.
    if (!dir.empty() && !target.empty() && lower_target.starts_with(host::text::to_lower(root))) {
        remove_item(lnk);
        line("removed|" + lnk);
    } else {
        line("kept|" + lnk + "|" + target);
    }
}

int run(const std::vector<std::string>&) {
    // Trailing backslashes come off because check_shortcut adds its own; a doubled one would match
    // no ordinary target.
    std::string dir = var("TOVRANE_INSTALL_DIR");
    while (!dir.empty() && dir.back() == '\\') dir.pop_back();
    for (const auto& lnk : split_bar(var("TOVRANE_LNKS"))) {
        if (lnk.empty() || !host::fs::exists(lnk))
            continue;
        check_shortcut(dir, lnk);
    }
    // Folders come after the single shortcuts, so a folder emptied by the first loop can go in
    // this one.
    for (const auto& d : split_bar(var("TOVRANE_DIRS"))) {
        if (d.empty() || !host::fs::exists(d))
            continue;
        std::vector<host::fs::DirEntry> entries;
        try {
            entries = host::fs::list_dir(d);
        } catch (const std::exception&) {
        }
        // The listing was taken beforehand, so removing files here does not disturb the loop. If
        // listing failed, it is empty and nothing is checked.
        for (const auto& entry : entries) {
            const std::string full = host::winpath::join(d, entry.name);
            if (has_lnk_extension(entry.name) && !host::fs::is_dir(full))
                check_shortcut(dir, full);
        }
        // The folder is listed again because the loop above may have emptied it. A failed listing
        // leaves this false, which keeps the folder.
        bool empty = false;
        try {
            empty = host::fs::list_dir(d).empty();
        } catch (const std::exception&) {
        }
        if (empty) {
            remove_item(d);
            line("removed|" + d);
        } else {
            line("kept|" + d);
        }
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

extern const Shape kShortcutRemovalShape{"shortcut removal", product_scripts::kShortcutCleanupScript, run};

}  // namespace standins::powershell
