/*
 * Checks the path functions as pure text work: splitting a path into prefix and components,
 * joining, taking the parent, comparing two paths and finding names Windows would not accept. Each
 * test is a table of inputs with expected results and a loop that calls the function under test. A
 * failing row is named by its path in the output. The splitting rules come first because the later
 * tables show their effects, above all the difference between normal and verbatim paths.
 */
#include "host/winpath.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using host::winpath::ComponentKind;
using host::winpath::PrefixKind;

// Components written compactly: "P:<text>", "/" for the root, "." and "..",
// anything else a name.
std::vector<std::string> render(std::string_view path) {
    // Turns the component list into plain strings, so that a table row can state it and a mismatch
    // prints readably. The "P:" mark keeps a prefix apart from a name with the same text.
    std::vector<std::string> out;
    for (const auto& c : host::winpath::components(path)) {
        switch (c.kind) {
            case ComponentKind::Prefix:
                out.push_back("P:" + std::string(c.text));
                break;
            case ComponentKind::RootDir:
                out.push_back("/");
                break;
            case ComponentKind::CurDir:
                out.push_back(".");
                break;
            case ComponentKind::ParentDir:
                out.push_back("..");
                break;
            case ComponentKind::Normal:
                out.push_back(std::string(c.text));
                break;
        }
    }
    return out;
}

struct PathCase {
    const char* path;
    // nullopt means the path has no prefix. prefix_text is then left empty and not compared.
    std::optional<PrefixKind> kind;
    const char* prefix_text;
    std::vector<std::string> components;
    // Stated separately because it does not follow from the components alone: "\\?\C:" has no root
    // component and is absolute, while "C:" has none and is not.
    bool absolute;
};

TEST(WinPath, PrefixComponentsAndAbsoluteness) {
    // A drive needs a root to be absolute, since "C:folder" depends on that drive's current
    // folder. A share has its root even when none is written, and "\\server" without a share is no
    // prefix but a rooted path. Normal paths drop "." except at the very start, so "a/./b/." gives
    // a, b. Verbatim paths keep it and split at "\" only, so "a/b" stays one name. ".." is kept in
    // both, never resolved.
    const PathCase table[] = {
        // drives
        {R"(C:\Program Files\Tovrane)",
         PrefixKind::Disk,
         "C:",
         {"P:C:", "/", "Program Files", "Tovrane"},
         true},
        {"c:/program files/tovrane/",
         PrefixKind::Disk,
         "c:",
         {"P:c:", "/", "program files", "tovrane"},
         true},
        {"C:", PrefixKind::Disk, "C:", {"P:C:"}, false},
        {"C:folder", PrefixKind::Disk, "C:", {"P:C:", "folder"}, false},
        {R"(C:\)", PrefixKind::Disk, "C:", {"P:C:", "/"}, true},
        {R"(C:\\a\\\b\)", PrefixKind::Disk, "C:", {"P:C:", "/", "a", "b"}, true},
        {"1:x", std::nullopt, "", {"1:x"}, false},
        // UNC shares
        {R"(\\server\share\dir\file)",
         PrefixKind::UNC,
         R"(\\server\share)",
         {R"(P:\\server\share)", "/", "dir", "file"},
         true},
        {R"(\\server\share)", PrefixKind::UNC, R"(\\server\share)", {R"(P:\\server\share)", "/"}, true},
        {"//server/share/x", PrefixKind::UNC, "//server/share", {"P://server/share", "/", "x"}, true},
        {R"(\\server)", std::nullopt, "", {"/", "server"}, false},
        {R"(\\server\)", std::nullopt, "", {"/", "server"}, false},
        // verbatim: only "\" separates, "." is a component
        {R"(\\?\C:\a/b\.\..\c)",
         PrefixKind::VerbatimDisk,
         R"(\\?\C:)",
         {R"(P:\\?\C:)", "/", "a/b", ".", "..", "c"},
         true},
        {R"(\\?\C:)", PrefixKind::VerbatimDisk, R"(\\?\C:)", {R"(P:\\?\C:)"}, true},
        {R"(\\?\C:x)", PrefixKind::Verbatim, R"(\\?\C:x)", {R"(P:\\?\C:x)"}, true},
        {R"(\\?\UNC\server\share\x)",
         PrefixKind::VerbatimUNC,
         R"(\\?\UNC\server\share)",
         {R"(P:\\?\UNC\server\share)", "/", "x"},
         true},
        {R"(\\?\UNC\server)", PrefixKind::VerbatimUNC, R"(\\?\UNC\server)", {R"(P:\\?\UNC\server)"}, true},
        {R"(\\?\pictures\a\b)",
         PrefixKind::Verbatim,
         R"(\\?\pictures)",
         {R"(P:\\?\pictures)", "/", "a", "b"},
         true},
        {R"(\\?\)", PrefixKind::Verbatim, R"(\\?\)", {R"(P:\\?\)"}, true},
        {"//?/C:/x", PrefixKind::UNC, "//?/C:", {"P://?/C:", "/", "x"}, true},
        // device namespace: both separators
        {R"(\\.\COM42)", PrefixKind::DeviceNS, R"(\\.\COM42)", {R"(P:\\.\COM42)", "/"}, true},
        {R"(\\.\C:\a/b)", PrefixKind::DeviceNS, R"(\\.\C:)", {R"(P:\\.\C:)", "/", "a", "b"}, true},
        {"//./pipe/x", PrefixKind::DeviceNS, "//./pipe", {"P://./pipe", "/", "x"}, true},
        // relative and rooted paths
        {R"(a\b/c)", std::nullopt, "", {"a", "b", "c"}, false},
        {R"(.\tovrane)", std::nullopt, "", {".", "tovrane"}, false},
        {".", std::nullopt, "", {"."}, false},
        {"./.", std::nullopt, "", {"."}, false},
        {"a/./b/.", std::nullopt, "", {"a", "b"}, false},
        {"..\\..\\x", std::nullopt, "", {"..", "..", "x"}, false},
        {".a\\x", std::nullopt, "", {".a", "x"}, false},
        {R"(\x\y)", std::nullopt, "", {"/", "x", "y"}, false},
        {R"(C:.\x)", PrefixKind::Disk, "C:", {"P:C:", "x"}, false},
        {R"(C:\x\..\y)", PrefixKind::Disk, "C:", {"P:C:", "/", "x", "..", "y"}, true},
        {"", std::nullopt, "", {}, false},
        {"dir//", std::nullopt, "", {"dir"}, false},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        const auto p = host::winpath::prefix(c.path);
        // Both sides are dereferenced below, so a row where only one has a prefix must stop here.
        ASSERT_EQ(p.has_value(), c.kind.has_value());
        if (p) {
            EXPECT_EQ(p->kind, *c.kind);
            EXPECT_EQ(p->text, c.prefix_text);
        }
        EXPECT_EQ(render(c.path), c.components);
        EXPECT_EQ(host::winpath::is_absolute(c.path), c.absolute);
    }
}

// A name with a prefix of its own replaces the base, even the relative "D:b". A rooted name keeps
// only the base's prefix: "C:\a\b" with "\x" gives "C:\x". No separator follows a bare "C:",
// because "C:\x" would be a different place from "C:x". An existing trailing separator of either
// kind is not doubled, and an empty name just adds one.
TEST(WinPath, JoinTable) {
    struct Case {
        const char* base;
        const char* name;
        const char* joined;
    } const table[] = {
        {R"(C:\Users\a\AppData\Roaming)", "tovrane", R"(C:\Users\a\AppData\Roaming\tovrane)"},
        {"", "tovrane", "tovrane"},
        {".", "tovrane", R"(.\tovrane)"},
        {R"(C:\)", "x", R"(C:\x)"},
        {"C:/dir/", "x", "C:/dir/x"},
        {"C:", "x", "C:x"},
        {"a", "", R"(a\)"},
        {R"(C:\a)", R"(D:\b)", R"(D:\b)"},
        {R"(C:\a)", "D:b", "D:b"},
        {R"(C:\a\b)", R"(\x)", R"(C:\x)"},
        {R"(\\server\share\a)", R"(\x)", R"(\\server\share\x)"},
        {"rel", R"(\x)", R"(\x)"},
        {R"(C:\a)", R"(\\srv\sh\y)", R"(\\srv\sh\y)"},
        {R"(C:\a)", R"(..\b)", R"(C:\a\..\b)"},
        // a verbatim base is never normalised later, so the join resolves
        {R"(\\?\C:\a\b)", R"(..\c\.\d)", R"(\\?\C:\a\c\d)"},
        {R"(\\?\C:\a)", "x/y", R"(\\?\C:\a\x\y)"},  // the name is not verbatim: "/" separates
        {R"(\\?\C:\a)", R"(\r)", R"(\\?\C:\r)"},
        {R"(\\?\C:\a)", "", R"(\\?\C:\a\)"},
    };
    for (const auto& c : table) {
        // The joined text is compared exactly, so the kind of each separator counts too: "C:/dir/"
        // keeps its slashes, while a separator added by the join is a backslash.
        EXPECT_EQ(host::winpath::join(c.base, c.name), c.joined) << c.base << " + " << c.name;
    }
}

TEST(WinPath, ParentAndFileName) {
    struct Case {
        const char* path;
        // nullopt where nothing can be taken off: a bare prefix, a root, an empty path. A single
        // relative name such as "a" has no parent either, rather than an empty one.
        std::optional<std::string> parent;
        // Only an ordinary name counts. "a\.." therefore has the parent "a" but no file name. In a
        // normal path a trailing "." is skipped, so "a\b\." is named "b". After a verbatim prefix
        // it is a component of its own, which leaves no name.
        std::optional<std::string> name;
    } const table[] = {
        {R"(C:\Program Files\Tovrane)", R"(C:\Program Files)", "Tovrane"},
        {R"(C:\Program Files\Tovrane\\)", R"(C:\Program Files)", "Tovrane"},
        {R"(C:\Tovrane)", R"(C:\)", "Tovrane"},
        {R"(C:\)", std::nullopt, std::nullopt},
        {"C:", std::nullopt, std::nullopt},
        {"C:x", "C:", "x"},
        {R"(\\server\share)", std::nullopt, std::nullopt},
        {R"(\\server\share\x)", R"(\\server\share\)", "x"},
        {R"(a\.\b)", "a", "b"},
        {"a", std::nullopt, "a"},
        {R"(.\a)", ".", "a"},
        {R"(a\..)", "a", std::nullopt},
        {R"(a\b\.)", "a", "b"},
        {R"(\\?\C:\a\.)", R"(\\?\C:\a)", std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(host::winpath::parent(c.path), c.parent);
        EXPECT_EQ(host::winpath::file_name(c.path), c.name);
    }
}

// The shape checks shared by folder creation in the elevated mode and by the
// removal guard: the first fault found wins.
TEST(WinPath, FolderPathFault) {
    using Fault = host::winpath::FolderPathFault;
    struct Case {
        const char* path;
        // nullopt means the path has none of these faults. "C:\.\" is a Root because the dot
        // disappears in a normal path, while the dot in "\\?\C:\a\." is a real component and gives
        // DotComponent. "C:Tovrane" and "\Tovrane" are NotAbsolute, as each still depends on a
        // current folder or drive.
        std::optional<Fault> fault;
    } const table[] = {
        {R"(C:\Program Files\Tovrane)", std::nullopt},
        {R"(\\server\share\x)", std::nullopt},
        {R"(\\?\C:\a)", std::nullopt},
        {"Tovrane", Fault::NotAbsolute},
        {R"(C:Tovrane)", Fault::NotAbsolute},
        {R"(\Tovrane)", Fault::NotAbsolute},
        {R"(C:\a\..\b)", Fault::DotComponent},
        {R"(\\?\C:\a\.)", Fault::DotComponent},
        {R"(C:\)", Fault::Root},
        {R"(C:\.\)", Fault::Root},
        {R"(\\server\share)", Fault::Root},
    };
    for (const auto& c : table) EXPECT_EQ(host::winpath::folder_path_fault(c.path), c.fault) << c.path;
}

// The one comparison every path check uses. As written, a verbatim prefix is
// a prefix of its own; resolved, it is the drive or share it names, so a
// guard cannot be passed by spelling a folder another way.
TEST(WinPath, ComparisonKeyAsWrittenAndResolved) {
    using host::winpath::Spelling;
    struct Case {
        const char* a;
        const char* b;
        // Even as written, letter case, the kind of slash, doubled separators and single dots do
        // not count.
        bool as_written;
        // Resolving replaces only the prefix. ".." stays as it is, so "C:\x\..\y" and "C:\y"
        // differ in both columns, and "C:\a" never equals the drive-relative "C:a". A device
        // prefix that names no drive matches no drive path.
        bool resolved;
    } const table[] = {
        {R"(C:\Program Files\Tovrane)", "c:/program files/TOVRANE/", true, true},
        {R"(C:\\a//b\.\)", R"(C:\a\b)", true, true},
        {R"(\\?\C:\a)", R"(C:\a)", false, true},
        {R"(\\.\C:\a)", R"(c:\A)", false, true},
        {R"(\\?\UNC\Server\Share\x)", R"(\\server\share\X)", false, true},
        {R"(\\?\C:\a/b)", R"(C:\a\b)", false, false},  // one name after a verbatim prefix
        {R"(C:\a)", "C:a", false, false},
        {R"(C:\x\..\y)", R"(C:\y)", false, false},
        {R"(\\.\PhysicalDrive0\x)", R"(C:\x)", false, false},
        {"C:\\\xC3\x84", "c:\\\xC3\xA4", true, true},
    };
    for (const auto& c : table) {
        EXPECT_EQ(host::winpath::same_path(c.a, c.b, Spelling::AsWritten), c.as_written) << c.a << " " << c.b;
        // The arguments are swapped here, so the table also covers the reverse order.
        EXPECT_EQ(host::winpath::same_path(c.b, c.a, Spelling::Resolved), c.resolved) << c.a << " " << c.b;
    }
}

TEST(WinPath, IsInsideIsStrictAndByWholeNames) {
    using host::winpath::Spelling;
    // A folder is not inside itself, and nothing is inside an empty folder path. "C:\Tovrane2\bin"
    // begins with the text "C:\Tovrane" and is still outside, because names are compared whole and
    // not by their first letters. A verbatim spelling of the path is recognised, as the check runs
    // with resolved prefixes.
    struct Case {
        const char* path;
        const char* folder;
        bool inside;
    } const table[] = {
        {R"(C:\Tovrane\bin)", R"(c:\tovrane)", true},     {R"(C:\Tovrane\bin\x.exe)", R"(C:\Tovrane\)", true},
        {R"(\\?\C:\Tovrane\bin)", R"(C:\Tovrane)", true}, {R"(C:\Tovrane)", R"(C:\Tovrane)", false},
        {R"(C:\Tovrane2\bin)", R"(C:\Tovrane)", false},   {R"(C:\Tovrane)", R"(C:\Tovrane\bin)", false},
        {R"(D:\Tovrane\bin)", R"(C:\Tovrane)", false},    {R"(C:\Tovrane\bin)", "", false},
    };
    for (const auto& c : table)
        EXPECT_EQ(host::winpath::is_inside(c.path, c.folder, Spelling::Resolved), c.inside) << c.path;
}

TEST(WinPath, ForbiddenCharacters) {
    struct Case {
        // A std::string and not a char pointer, because the last row contains a NUL. Its length of
        // 17 is given explicitly; without it the text would end after 10 characters, at the NUL,
        // and the row would test nothing.
        std::string path;
        // The character that makes the path unusable, or nullopt. The colon of a drive and the
        // question mark of "\\?\" belong to the prefix and are allowed. The same characters
        // further on are reported, so "C:\a\b:stream" gives ':'.
        std::optional<char> found;
    } const table[] = {
        {R"(C:\Program Files\Tovrane)", std::nullopt},
        {R"(\\?\C:\Tovrane)", std::nullopt},
        {R"(\\.\C:\Tovrane)", std::nullopt},
        {R"(\\server\share\x)", std::nullopt},
        {"C:\\\xEA\xB2\x8C\xEC\x9E\x84", std::nullopt},
        {R"(Z:\srv\x\inj" rmdir \s \q "Z:\srv\canary)", '"'},
        {R"(C:\a<b)", '<'},
        {R"(C:\a>b)", '>'},
        {R"(C:\a|b)", '|'},
        {R"(C:\a?b)", '?'},
        {R"(C:\a*)", '*'},
        {R"(C:\a\b:stream)", ':'},
        {R"(C:\a:)", ':'},
        {"C:\\a\tb", '\t'},
        {"C:\\a\nb", '\n'},
        {std::string("C:\\Games\\a\0b\\..\\x", 17), '\0'},
    };
    for (const auto& c : table) EXPECT_EQ(host::winpath::forbidden_character(c.path), c.found) << c.path;
}

// Names Windows opens as devices, wherever they stand in a path: the one rule
// of the zip extraction, the elevated mode and the install folder.
TEST(WinPath, DeviceNames) {
    struct Case {
        std::string path;
        // The name as spelled in the path, not the device it stands for. Letter case is ignored,
        // and so is everything from the first dot on, with blanks before it: "Aux .tar.gz" is a
        // device, "my.con" is not. The number must be a single digit from 1 on, or a superscript
        // one, so COM0 and COM10 are ordinary names. The device may also be a folder in the middle
        // of the path, as in "C:\prn\x".
        std::optional<std::string> found;
    } const table[] = {
        {R"(C:\Tovrane\CON)", "CON"},
        {R"(C:\Tov13\conin$)", "conin$"},
        {R"(C:\Tovrane\CONOUT$\x)", "CONOUT$"},
        {R"(C:\Tovrane\nul.txt)", "nul.txt"},
        {R"(C:\Tovrane\Aux .tar.gz)", "Aux .tar.gz"},
        {R"(C:\prn\x)", "prn"},
        {R"(\\?\C:\com9)", "com9"},
        {R"(\\server\share\LPT1)", "LPT1"},
        {"C:\\Tovrane\\LPT\u00B3", "LPT\u00B3"},
        {R"(C:\Tovrane\COM0)", std::nullopt},
        {R"(C:\Tovrane\COM10)", std::nullopt},
        {R"(C:\Tovrane\CONSOLE)", std::nullopt},
        {R"(C:\Tovrane\nul-data)", std::nullopt},
        {R"(C:\Tovrane\my.con)", std::nullopt},
        {R"(C:\Program Files\Tovrane)", std::nullopt},
    };
    for (const auto& c : table) EXPECT_EQ(host::winpath::device_name(c.path), c.found) << c.path;
}

// One name as Windows takes it: the rule the zip extraction judges entry
// names by, and the install folder and the elevated mode their paths.
TEST(WinPath, NamesWindowsRefusesOrShortens) {
    using host::winpath::NameFault;
    struct Case {
        std::string name;
        // The order of the checks decides when a name has two faults. A forbidden character comes
        // first, so "a*." is ForbiddenCharacter, and the trailing dot comes before the device, so
        // "nul." is TrailingDotOrBlank. "." and ".." pass as path components, while "..." does
        // not. Control characters up to octal 37, which is 31, are forbidden, but octal 177 is
        // allowed.
        std::optional<NameFault> fault;
    } const table[] = {
        {"a.txt", std::nullopt},
        {"..a", std::nullopt},
        {" lead", std::nullopt},
        {".", std::nullopt},
        {"..", std::nullopt},
        {"\xEA\xB2\x8C", std::nullopt},
        {"a*b", NameFault::ForbiddenCharacter},
        {"a?b", NameFault::ForbiddenCharacter},
        {"a<b", NameFault::ForbiddenCharacter},
        {"a>b", NameFault::ForbiddenCharacter},
        {"a|b", NameFault::ForbiddenCharacter},
        {"a\"b", NameFault::ForbiddenCharacter},
        {"a:b", NameFault::ForbiddenCharacter},
        {std::string("a\0b", 3), NameFault::ForbiddenCharacter},
        {"a\001b", NameFault::ForbiddenCharacter},
        {"a\037b", NameFault::ForbiddenCharacter},
        {"a\177b", std::nullopt},
        {"a.", NameFault::TrailingDotOrBlank},
        {"a ", NameFault::TrailingDotOrBlank},
        {"...", NameFault::TrailingDotOrBlank},
        {"CON", NameFault::DeviceName},
        {"com1.txt", NameFault::DeviceName},
        {"nul.", NameFault::TrailingDotOrBlank},
        {"a*.", NameFault::ForbiddenCharacter},
    };
    for (const auto& c : table) EXPECT_EQ(host::winpath::name_fault(c.name), c.fault) << c.name;
    // This one takes a whole path and returns the first name that ends in a dot or blank. The
    // components "." and ".." are passed over, which is why this path gives nothing.
    EXPECT_EQ(host::winpath::dot_or_blank_name(R"(C:\Tov5\.)"), std::nullopt);
    // The name found may be a folder in the middle of the path, and it comes back with its
    // trailing blank.
    EXPECT_EQ(host::winpath::dot_or_blank_name(R"(C:\T3 \x)"), "T3 ");
    // The search goes on past "..", and only the real name behind it is reported.
    EXPECT_EQ(host::winpath::dot_or_blank_name(R"(C:\a\..\b.)"), "b.");
}

}  // namespace
