// Build tool: embed_assets --web-dir DIR --hash-script KEY --out FILE.cpp NAME...
// Compresses the named files of the web folder and writes the asset table's
// C++ source. Exits 1 with one line on standard error when anything is wrong.
#include <fmt/format.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "installer/embed_assets.hpp"

int main(int argc, char** argv) {
    std::string web_dir, out, hash_key;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) {
                fmt::print(stderr, "embed_assets: {} needs a value\n", arg);
                return false;
            }
            into = argv[++i];
            return true;
        };
        if (arg == "--web-dir") {
            if (!value(web_dir))
                return 1;
        } else if (arg == "--out") {
            if (!value(out))
                return 1;
        } else if (arg == "--hash-script") {
            if (!value(hash_key))
                return 1;
        } else {
            names.emplace_back(arg);
        }
    }
    if (web_dir.empty() || out.empty() || hash_key.empty() || names.empty()) {
        fmt::print(stderr, "usage: embed_assets --web-dir DIR --hash-script KEY --out FILE.cpp NAME...\n");
        return 1;
    }
    try {
        auto inputs = installer::embed::read_inputs(web_dir, names);
        installer::embed::write_file_atomically(out, installer::embed::generate_source(inputs, hash_key));
    } catch (const std::exception& e) {
        fmt::print(stderr, "embed_assets: {}\n", e.what());
        return 1;
    }
    return 0;
}
