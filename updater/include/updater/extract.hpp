#pragma once
// Zip extraction into a folder under the rules every archive of the suite
// obeys: each entry name is judged as a Windows path and must stay below the
// target; nothing but folders and regular files is created (no links, no
// modes, no times); files already in the target stay unless an entry
// overwrites them.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "host/fs.hpp"

namespace updater {

// An entry name that stays below the folder it is extracted into: no NUL, no
// drive or network prefix, not starting at the root, never climbing above its
// start with "..", and no component that Windows refuses or would turn into
// another file (host::winpath::name_fault: a character such as * ? < > | " :
// or a control character, a trailing dot or blank, a device name such as CON
// or com1.txt). "/" and "\" both separate components; "." is ignored.
bool is_safe_entry_name(std::string_view name);

// One plain file name: a single component under the rules above, not "."
// or "..", not empty.
bool is_plain_file_name(std::string_view name);

// Whether `name` (one file name) has the form of the temporary name an entry
// is written under before it takes its own: ".tovrane-", 16 lower-case hex
// digits, "-", a decimal counter, and the final name's extension (a dot and
// at most 15 characters, none of them a dot or separator) or nothing. A run
// that was killed leaves such files; nothing else has this form.
bool is_extraction_temp_name(std::string_view name);

struct ExtractOptions {
    // Threads writing entries; 0 picks up to four by the machine. The result
    // does not depend on it.
    unsigned threads = 0;
};

// Extracts the zip archive at `archive` (a Windows path) into `target`
// (created when missing; a link to it is followed). Every entry name is
// judged first: an unsafe one anywhere writes nothing. Entries are then
// handled in directory order: a name ending in "/" or "\" becomes a folder,
// any other a file (missing parent folders created). Below the target each
// folder is entered by name without following a link, and an entry whose way
// passes a link or reparse point stops the extraction before anything is
// written through it.
// A file is written under a temporary name in its folder and takes its own
// name, replacing a file or link there, only once its size and CRC-32 check
// out, so a refused entry leaves no file and an older copy stays whole. The
// first failure stops the extraction; entries written before it stay, and
// nothing after it is created. Several threads write files at once, yet
// entries take effect strictly in directory order: the result is the one a
// single thread gives.
// Returns nothing, or the failure's text: "Unsafe path in archive {archive}:
// {name}", "Refusing to extract {name}: {path} is a link or reparse point",
// the zip reader's "invalid Zip archive: {}" / "unsupported Zip
// archive: {}", or the system's I/O text.
[[nodiscard]] std::optional<std::string> extract_zip(std::string_view archive, std::string_view target,
                                                     const ExtractOptions& options = {});
// The same from an archive already open (readable), read through that handle
// alone: what is extracted is exactly the file the handle holds, whatever
// lies at its name by now. `archive_path` only names it in the texts. The
// handle is closed when this returns.
[[nodiscard]] std::optional<std::string> extract_zip(host::fs::File archive, std::string_view archive_path,
                                                     std::string_view target,
                                                     const ExtractOptions& options = {});

}  // namespace updater
