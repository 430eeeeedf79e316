#pragma once
// Two archives of exactly the same size and entries that only their digest
// tells apart: every entry of the altered one holds other bytes under the
// same CRC-32. Each has many entries, each read from the archive file when
// its turn comes, so an extraction goes on long after its first entry is
// written: a test that holds a download's answer back until that first entry
// is there makes the download write while the extraction still reads.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/zip_writer.hpp"
#include "host/fs.hpp"
#include "host/winpath.hpp"

namespace installer {

struct TwinArchives {
    std::string honest;
    std::string altered;
    std::vector<fixtures::ZipItem> entries;  // the honest archive's entries, in order

    const std::string& first_entry() const { return entries.front().name; }

    // Every entry of the honest archive is in `folder` with its own bytes.
    void expect_honest_in(std::string_view folder) const {
        std::size_t missing = 0;
        std::size_t altered = 0;
        for (const auto& e : entries) {
            const std::string path = host::winpath::join(folder, e.name);
            if (!host::fs::is_file(path))
                ++missing;
            else if (host::fs::read_file(path) != e.data)
                ++altered;
        }
        EXPECT_EQ(altered, 0u) << "entries of " << folder << " that hold other bytes";
        EXPECT_EQ(missing, 0u) << "entries of " << folder << " missing";
    }
};

// `tag` makes the archives of two components differ.
inline TwinArchives twin_archives(std::string_view tag, std::size_t count = 300, std::size_t bytes = 1024) {
    TwinArchives twins;
    std::vector<fixtures::ZipItem> altered;
    for (std::size_t i = 0; i < count; ++i) {
        std::string data = fmt::format("{} entry {}\n", tag, i);
        while (data.size() < bytes) data += data;
        data.resize(bytes);
        std::string other(bytes, 'A');
        other.replace(0, 8, "ALTERED\n");
        other = fixtures::with_crc32(other, fixtures::crc32_of(data));
        const std::string name = fmt::format("e{:05}.txt", i);
        twins.entries.push_back({.name = name, .data = std::move(data)});
        altered.push_back({.name = name, .data = std::move(other)});
    }
    twins.honest = fixtures::make_zip(twins.entries);
    twins.altered = fixtures::make_zip(altered);
    return twins;
}

}  // namespace installer
