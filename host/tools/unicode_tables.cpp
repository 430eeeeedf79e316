// Build-time generator of the host layer's Unicode tables: full lower-casing
// (with the final-sigma rule's data), simple upper-casing for registry names,
// and the Cased, Case_Ignorable and White_Space properties. It reads the
// Unicode Character Database files of the build machine and writes one C++
// fragment, so every platform's build carries the same tables.
//
//   tovrane-unicode-tables <folder with UnicodeData.txt ...> <output.inc>
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../src/utf8_encode.hpp"

namespace {

constexpr std::uint32_t kCodePoints = 0x110000;

constexpr std::uint8_t kCased = 1;
constexpr std::uint8_t kCaseIgnorable = 2;
constexpr std::uint8_t kWhiteSpace = 4;

struct Record {
    std::int32_t lower = 0;  // simple lower-case mapping, as a difference
    std::int32_t upper = 0;  // simple upper-case mapping, as a difference
    std::uint8_t flags = 0;
    std::uint16_t special = 0;  // 1 + index of a multi-character lower-case mapping, or 0
    auto operator<=>(const Record&) const = default;
};

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) out.push_back(trim(part));
    if (!s.empty() && s.back() == sep)
        out.emplace_back();
    return out;
}

std::uint32_t code_point(const std::string& hex, const std::string& where) {
    std::size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(hex, &used, 16);
    } catch (const std::exception&) {
        used = 0;
    }
    if (hex.empty() || used != hex.size() || v >= kCodePoints)
        fail("bad code point '" + hex + "' in " + where);
    return static_cast<std::uint32_t>(v);
}

std::vector<std::uint32_t> code_points(const std::string& list, const std::string& where) {
    std::vector<std::uint32_t> out;
    std::istringstream in(list);
    std::string hex;
    while (in >> hex) out.push_back(code_point(hex, where));
    return out;
}

// Data lines of a UCD file: comments and blank lines removed.
std::vector<std::string> data_lines(const std::string& path) {
    std::ifstream in(path);
    if (!in)
        fail("cannot open " + path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos)
            line.erase(hash);
        line = trim(line);
        if (!line.empty())
            out.push_back(line);
    }
    if (in.bad())
        fail("cannot read " + path);
    return out;
}

// The first line of a UCD file names it with its version, e.g.
// "# DerivedCoreProperties-15.0.0.txt".
std::string version_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    const auto start = line.find_first_not_of("# ");
    return start == std::string::npos ? std::string("an unnamed file") : trim(line.substr(start));
}

// Sets `flag` on every code point a property file lists under `property`.
void read_property(const std::string& path, const std::string& property, std::uint8_t flag,
                   std::vector<Record>& records) {
    std::size_t found = 0;
    for (const std::string& line : data_lines(path)) {
        const auto fields = split(line, ';');
        if (fields.size() < 2 || fields[1] != property)
            continue;
        std::uint32_t first, last;
        if (const auto dots = fields[0].find(".."); dots != std::string::npos) {
            first = code_point(fields[0].substr(0, dots), path);
            last = code_point(fields[0].substr(dots + 2), path);
        } else {
            first = last = code_point(fields[0], path);
        }
        for (std::uint32_t c = first; c <= last; ++c) records[c].flags |= flag;
        ++found;
    }
    if (found == 0)
        fail("no " + property + " in " + path);
}

struct Tables {
    std::vector<Record> records;        // by code point
    std::vector<std::string> specials;  // UTF-8 texts of multi-character mappings
    std::uint32_t final_sigma_capital = 0;
    std::uint32_t final_sigma_small = 0;
    std::string version;
};

Tables read_tables(const std::string& dir) {
    Tables t;
    t.records.resize(kCodePoints);

    const std::string unicode_data = dir + "/UnicodeData.txt";
    for (const std::string& line : data_lines(unicode_data)) {
        const auto f = split(line, ';');
        if (f.size() != 15)
            fail("a line of UnicodeData.txt without 15 fields: " + line);
        const std::uint32_t c = code_point(f[0], unicode_data);
        if (!f[12].empty())
            t.records[c].upper =
                static_cast<std::int32_t>(code_point(f[12], unicode_data)) - static_cast<std::int32_t>(c);
        if (!f[13].empty())
            t.records[c].lower =
                static_cast<std::int32_t>(code_point(f[13], unicode_data)) - static_cast<std::int32_t>(c);
    }

    // Unconditional full mappings replace the simple ones. Conditions tied to
    // a language are left out: the mapping is the language-independent one.
    const std::string special_casing = dir + "/SpecialCasing.txt";
    for (const std::string& line : data_lines(special_casing)) {
        const auto f = split(line, ';');
        if (f.size() < 4)
            fail("a line of SpecialCasing.txt with too few fields: " + line);
        const std::uint32_t c = code_point(f[0], special_casing);
        const auto lower = code_points(f[1], special_casing);
        const std::string conditions = f.size() > 4 ? f[4] : std::string();
        if (!conditions.empty()) {
            std::istringstream words(conditions);
            std::string first;
            words >> first;
            const bool language = !first.empty() && std::islower(static_cast<unsigned char>(first[0]));
            if (language)
                continue;
            if (conditions != "Final_Sigma" || lower.size() != 1)
                fail("an unknown casing condition in SpecialCasing.txt: " + line);
            if (t.final_sigma_capital != 0)
                fail("a second Final_Sigma entry in SpecialCasing.txt: " + line);
            t.final_sigma_capital = c;
            t.final_sigma_small = lower[0];
            continue;
        }
        if (lower.empty())
            fail("an empty lower-case mapping in SpecialCasing.txt: " + line);
        if (lower.size() == 1) {
            t.records[c].lower = static_cast<std::int32_t>(lower[0]) - static_cast<std::int32_t>(c);
            continue;
        }
        std::string text;
        for (const std::uint32_t m : lower) host::text::append_utf8(static_cast<char32_t>(m), text);
        t.specials.push_back(text);
        t.records[c].special = static_cast<std::uint16_t>(t.specials.size());
    }
    if (t.final_sigma_capital == 0)
        fail("no Final_Sigma entry in SpecialCasing.txt");

    const std::string derived = dir + "/DerivedCoreProperties.txt";
    read_property(derived, "Cased", kCased, t.records);
    read_property(derived, "Case_Ignorable", kCaseIgnorable, t.records);
    const std::string prop_list = dir + "/PropList.txt";
    read_property(prop_list, "White_Space", kWhiteSpace, t.records);

    // The rule's own character must behave as the code that applies it assumes.
    const Record& sigma = t.records[t.final_sigma_capital];
    if (!(sigma.flags & kCased) || (sigma.flags & kCaseIgnorable) || sigma.special != 0)
        fail("the Final_Sigma character is not a cased, non-ignorable letter");
    // The text module reads ASCII without the tables; the tables must agree.
    for (std::uint32_t c = 0; c < 0x80; ++c) {
        const Record& r = t.records[c];
        const std::int32_t want = c >= 'A' && c <= 'Z' ? 32 : 0;
        if (r.lower != want || r.special != 0)
            fail("ASCII lower-casing in UnicodeData.txt is not the plain one");
    }

    t.version = version_line(derived);
    return t;
}

struct Staged {
    unsigned shift = 0;
    std::vector<Record> distinct;       // records by their number
    std::vector<std::uint32_t> stage1;  // block number per block of code points
    std::vector<std::uint32_t> stage2;  // record number per code point of each distinct block
    std::size_t bytes = 0;
};

std::size_t element_size(std::size_t count) {
    return count <= 0x100 ? 1 : count <= 0x10000 ? 2 : 4;
}

Staged stage(const std::vector<Record>& records, unsigned shift) {
    Staged s;
    s.shift = shift;
    std::map<Record, std::uint32_t> numbers;
    // Record 0 is the one of unassigned code points: no mappings, no flags.
    s.distinct.push_back(Record{});
    numbers.emplace(Record{}, 0);
    std::vector<std::uint32_t> number(records.size());
    for (std::size_t c = 0; c < records.size(); ++c) {
        auto [it, added] = numbers.emplace(records[c], static_cast<std::uint32_t>(s.distinct.size()));
        if (added)
            s.distinct.push_back(records[c]);
        number[c] = it->second;
    }
    const std::size_t block = std::size_t{1} << shift;
    std::map<std::vector<std::uint32_t>, std::uint32_t> blocks;
    for (std::size_t start = 0; start < records.size(); start += block) {
        std::vector<std::uint32_t> content(number.begin() + static_cast<std::ptrdiff_t>(start),
                                           number.begin() + static_cast<std::ptrdiff_t>(start + block));
        auto [it, added] = blocks.emplace(content, static_cast<std::uint32_t>(blocks.size()));
        if (added)
            s.stage2.insert(s.stage2.end(), content.begin(), content.end());
        s.stage1.push_back(it->second);
    }
    s.bytes = s.stage1.size() * element_size(blocks.size()) +
              s.stage2.size() * element_size(s.distinct.size()) + s.distinct.size() * 12;
    return s;
}

const char* element_type(std::size_t count) {
    return count <= 0x100 ? "std::uint8_t" : count <= 0x10000 ? "std::uint16_t" : "std::uint32_t";
}

void write_numbers(std::ostream& out, const std::vector<std::uint32_t>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i % 24 == 0 ? "\n    " : " ") << values[i] << ',';
    }
    out << '\n';
}

std::string cpp_literal(const std::string& text) {
    std::string out = "\"";
    char buf[8];
    for (const unsigned char c : text) {
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
        out += buf;
    }
    return out + '"';
}

void write(const Tables& t, const Staged& s, const std::string& path) {
    std::ostringstream out;
    out << "// Generated at build time by tovrane-unicode-tables from " << t.version << "\n"
        << "// and the other Unicode Character Database files beside it. Do not edit.\n"
        << "// " << s.distinct.size() << " records, " << s.stage1.size() << " blocks of " << (1u << s.shift)
        << " code points, " << s.stage2.size() / (std::size_t{1} << s.shift) << " distinct: " << s.bytes
        << " bytes.\n\n";
    out << "inline constexpr unsigned kBlockShift = " << s.shift << ";\n";
    out << "inline constexpr char32_t kFinalSigmaCapital = 0x" << std::hex << t.final_sigma_capital << ";\n";
    out << "inline constexpr char32_t kFinalSigmaSmall = 0x" << t.final_sigma_small << std::dec << ";\n\n";

    out << "inline constexpr std::string_view kSpecialLower[] = {\n    {},\n";
    for (const std::string& text : t.specials)
        out << "    {" << cpp_literal(text) << ", " << text.size() << "},\n";
    out << "};\n\n";

    out << "inline constexpr CaseRecord kRecords[] = {\n";
    for (const Record& r : s.distinct)
        out << "    {" << r.lower << ", " << r.upper << ", " << unsigned(r.flags) << ", " << r.special
            << "},\n";
    out << "};\n\n";

    const std::size_t blocks = s.stage2.size() >> s.shift;
    out << "inline constexpr " << element_type(blocks) << " kStage1[" << s.stage1.size() << "] = {";
    write_numbers(out, s.stage1);
    out << "};\n\n";
    out << "inline constexpr " << element_type(s.distinct.size()) << " kStage2[" << s.stage2.size()
        << "] = {";
    write_numbers(out, s.stage2);
    out << "};\n";

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << out.str();
    if (!file.flush())
        fail("cannot write " + path);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <Unicode data folder> <output.inc>\n", argv[0]);
        return 2;
    }
    try {
        const Tables tables = read_tables(argv[1]);
        // The smallest of a few block sizes; all of them look up in two steps.
        Staged best;
        for (unsigned shift = 4; shift <= 9; ++shift) {
            Staged s = stage(tables.records, shift);
            if (best.distinct.empty() || s.bytes < best.bytes)
                best = std::move(s);
        }
        write(tables, best, argv[2]);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovrane-unicode-tables: %s\n", e.what());
        return 1;
    }
}
