#include "standins/tasklist.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Two names differ only in case, which lets the filter tests show that case is ignored. The last
// memory figure is large enough to need two thousands separators, and the sessions 0 and 1 print
// as Services and Console.
const std::vector<standins::Process> kSnapshot = {
    {4, 0, "System", "", 0, 140},
    {812, 4, "tovrane-core.exe", "C:\\Tovrane\\tovrane-core.exe", 1, 23456},
    {9001, 812, "Tovrane-Core.EXE", "C:\\Other\\Tovrane-Core.EXE", 1, 1234567},
};

std::vector<std::string> args(std::initializer_list<const char*> list) {
    return {list.begin(), list.end()};
}

// The image names the table lists, in order.
std::vector<std::string> listed(const std::string& out) {
    std::vector<std::string> names;
    for (const auto& p : kSnapshot) {
        // The name column is 25 characters wide, so a longer name would be cut there. The space
        // after it keeps a name from matching the start of a longer one.
        const std::string row = p.name.substr(0, 25);
        // A row follows a line break or, with /NH, may open the output. The search respects case,
        // so the two spellings of tovrane-core.exe are told apart.
        if (out.find("\r\n" + row + " ") != std::string::npos || out.rfind(row + " ", 0) == 0)
            names.push_back(p.name);
    }
    return names;
}

TEST(Tasklist, FiltersAllHoldAndNamesCompareIgnoringCase) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {args({}), {"System", "tovrane-core.exe", "Tovrane-Core.EXE"}},
        {args({"/FI", "PID eq 812"}), {"tovrane-core.exe"}},
        {args({"/fi", "pid ne 812"}), {"System", "Tovrane-Core.EXE"}},
        {args({"/FI", "IMAGENAME eq TOVRANE-CORE.exe"}), {"tovrane-core.exe", "Tovrane-Core.EXE"}},
        {args({"/FI", "IMAGENAME eq tovrane-core.exe", "-FI", "PID ne 812"}), {"Tovrane-Core.EXE"}},
        {args({"/FI", "IMAGENAME ne tovrane-core.exe", "/NH"}), {"System"}},
    };
    // Filters are combined with "and": the name filter leaves 812 and 9001, and PID ne 812 then
    // leaves 9001. Options may be written /FI, /fi or -FI.
    for (const auto& c : cases) {
        const auto result = standins::tasklist::run(c.args, kSnapshot);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(listed(result.out), c.names) << result.out;
    }
}

TEST(Tasklist, TheTableItsHeaderAndTheNoticeThatHoldsNoDigit) {
    const auto table = standins::tasklist::run(args({"/FI", "PID eq 9001"}), kSnapshot);
    // The column widths are 25, 8, 16, 11 and 12, with one space between them; names are aligned
    // left and numbers right.
    EXPECT_EQ(table.out,
              "\r\nImage Name                     PID Session Name        Session#    Mem Usage\r\n"
              "========================= ======== ================ =========== ============\r\n"
              "Tovrane-Core.EXE              9001 Console                    1  1,234,567 K\r\n");
    // /NH drops the blank first line along with the two header lines, so the output starts with
    // the row itself.
    EXPECT_EQ(standins::tasklist::run(args({"/NH", "/FI", "PID eq 4"}), kSnapshot).out,
              "System                           4 Services                   0        140 K\r\n");

    // The self-delete script's wait loop pipes this into find "<pid>": a
    // process that ended must leave no digit in it.
    const auto gone = standins::tasklist::run(args({"/FI", "PID eq 77"}), kSnapshot);
    // Finding nothing is not an error, so a caller has to look at the text to learn that the
    // process is gone.
    EXPECT_EQ(gone.exit_code, 0);
    EXPECT_EQ(gone.out, "INFO: No tasks are running which match the specified criteria.\r\n");
    EXPECT_EQ(gone.out.find_first_of("0123456789"), std::string::npos);
}

TEST(Tasklist, RefusesWhatItDoesNotKnow) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string bad_filter = "ERROR: The search filter cannot be recognized.\r\n";
    // A filter fails on a PID that is not a number, an unknown operator, an unknown field or
    // missing parts. A /FI with nothing after it is reported as a bad option instead, because
    // there is no filter to judge.
    const Case cases[] = {
        {args({"/FI", "PID eq twelve"}), bad_filter},
        {args({"/FI", "PID gt 4"}), bad_filter},
        {args({"/FI", "SESSION eq 1"}), bad_filter},
        {args({"/FI", "PID"}), bad_filter},
        {args({"/V"}), "ERROR: Invalid argument/option - '/V'.\r\nType \"TASKLIST /?\" for usage.\r\n"},
        {args({"/FI"}), "ERROR: Invalid argument/option - '/FI'.\r\nType \"TASKLIST /?\" for usage.\r\n"},
    };
    for (const auto& c : cases) {
        const auto result = standins::tasklist::run(c.args, kSnapshot);
        // front() labels the failing row, so each row must have at least one argument.
        EXPECT_EQ(result.exit_code, 1) << c.args.front();
        EXPECT_EQ(result.err, c.err) << c.args.front();
        EXPECT_EQ(result.out, "") << c.args.front();
    }
}

}  // namespace
