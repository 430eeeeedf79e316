#pragma once
// The anonymous client id sent with the update check, kept in ".anon_id" in
// the suite's data folder and shared with the rest of the suite.
#include <string>
#include <string_view>

namespace installer {

inline constexpr std::string_view kAnonIdFile = ".anon_id";

// A random version-4 UUID in simple form: 32 lower-case hexadecimal digits.
std::string new_anon_id();

// The id stored in the data folder (trimmed), or a new one that is written
// there when the file is missing, unreadable, not UTF-8 or blank. Problems
// with the file never fail the call: the new id is used either way.
std::string read_or_create_anon_id(std::string_view data_dir);

}  // namespace installer
