/*
 * Checks a folder path for forbidden characters, then device names, then names ending in a dot or
 * blank, and turns the first hit into a refusal text, or gives nothing when there is none.
 */
#include "installer/model/folder_name.hpp"

#include <fmt/format.h>

#include "host/winpath.hpp"

namespace installer {

Failure forbidden_character_refusal(std::string_view path) {
    const auto c = host::winpath::forbidden_character(path);
    if (!c) {
        if (const auto device = host::winpath::device_name(path)) {
            return fmt::format(
                "The folder path holds the device name {}, which Windows does not allow as a file or folder "
                "name",
                *device);
        }
        // Windows drops the dot or blank and would make another folder than
        // the one named.
        if (const auto name = host::winpath::dot_or_blank_name(path)) {
            return fmt::format(
                "The folder path holds the name '{}' ending in a {}, which Windows does not allow as a file "
                "or folder name",
                *name, name->back() == '.' ? "dot" : "blank");
        }
        return std::nullopt;
    }
    // The cast keeps bytes from 0x80 up from being negative where char is signed, which would pass
    // the test below 0x20. Byte 0x09 is shown as U+0009, a '?' as itself.
    const auto byte = static_cast<unsigned char>(*c);
    const std::string shown =
        byte < 0x20 ? fmt::format("U+{:04X}", static_cast<unsigned>(byte)) : fmt::format("'{}'", *c);
    return fmt::format("The folder path holds {}, which Windows does not allow in file or folder names",
                       shown);
}

}  // namespace installer
