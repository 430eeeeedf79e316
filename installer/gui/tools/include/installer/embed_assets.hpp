#pragma once
// The build step that compiles the wizard's files into the program: each file
// compressed on its own as one Brotli stream, the script hash for the
// content-security policy, and the C++ source holding the table. Used by the
// embed_assets build tool; the tests call it directly.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace installer::embed {

// Any failure of the build step; what() says which file and why.
class EmbedError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One standard Brotli stream (RFC 7932) with a 22-bit window at the highest
// quality. Throws EmbedError when the encoder fails.
std::vector<std::uint8_t> compress(std::string_view bytes);

// The hash-source text of a script for a content-security policy:
// "'sha256-" + padded standard Base64 of SHA-256 + "'" (53 characters),
// computed over the text with each CR LF turned into LF, as the page's
// script reaches the web view's policy check.
std::string script_hash_source(std::string_view script_text);

struct InputFile {
    std::string key;  // "/" + the path relative to the web folder, "/" between components
    std::string plain;
};

// Reads the named files (relative paths, "/" between components) of `web_dir`.
// A missing or unreadable file, an absolute name or one with "." or ".."
// components, or a name given twice is an EmbedError: the set holds exactly the
// files the build names.
std::vector<InputFile> read_inputs(const std::filesystem::path& web_dir,
                                   const std::vector<std::string>& names);

// The C++ source of the table: the compressed streams, the entries in key byte
// order and the script hash of `hash_key` (one of the keys), defining
// installer::embedded_assets(). Throws EmbedError when `hash_key` names no input.
std::string generate_source(const std::vector<InputFile>& inputs, std::string_view hash_key);

// Writes `text` to `path` through a temporary file beside it and a rename, so
// a failed or interrupted build never leaves half a table behind.
void write_file_atomically(const std::filesystem::path& path, std::string_view text);

}  // namespace installer::embed
