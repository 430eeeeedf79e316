#include "host/fs.hpp"

#include <exception>

namespace host::fs {

bool remove_if_present(std::string_view path, bool tree) noexcept {
    try {
        switch (type_of(path, /*follow_links=*/false)) {
            case FileType::None:
                return true;
            case FileType::Directory:
                if (!tree)
                    return false;
                remove_tree(path);
                return true;
            case FileType::Symlink:
                // A link to a folder is removed as a link too.
                remove_tree(path);
                return true;
            default:
                remove_file(path);
                return true;
        }
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace host::fs
