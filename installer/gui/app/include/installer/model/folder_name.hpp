#pragma once
// The one rule for a folder path typed by the user or found on disk: the
// wizard's install path, the folder prepared for an install and the folders
// written into the cleanup script are held to it alike.
#include <string_view>

#include "installer/model/failure.hpp"

namespace installer {

// "The folder path holds {}, which Windows does not allow in file or folder
// names" when `path` holds a character Windows refuses in names (a control
// character, NUL included, " < > | ? *, or a colon after the drive), shown as
// '"' or U+0000; "The folder path holds the device name {}, which Windows
// does not allow as a file or folder name" when a name in it is one Windows
// opens as a device (CON, NUL.txt, COM1, CONIN$, ...); "The folder path
// holds the name '{}' ending in a dot, which Windows does not allow as a file
// or folder name" (or "a blank") for a name Windows would shorten, "C:\T3 "
// being "C:\T3" there; nothing otherwise. A lone "." is no name: the path
// names its folder.
// Such a path names no Windows folder, and in a script or command line it
// could end the quoted value it stands in.
Failure forbidden_character_refusal(std::string_view path);

}  // namespace installer
