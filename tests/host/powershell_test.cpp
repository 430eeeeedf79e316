/*
 * Checks how values travel into PowerShell scripts and back, then runs such scripts against a
 * local server. quote_literal and parse_literal are inverse for one value, and fill_template and
 * match_template for a whole script, which lets a script be recognised by its template and its
 * values recovered. The download test fills the product's own template and runs it through
 * host::process::run. The last tests cover known folders and shortcut files. Tests that touch
 * Windows paths first create a TempHost, and the paths they use afterwards resolve inside it.
 */
#include "host/powershell.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "fixtures/release_server.hpp"
#include "fixtures/temp_host.hpp"
#include "host/fs.hpp"
#include "host/known_folder_failure.hpp"
#include "host/known_folders.hpp"
#include "host/lnk_file.hpp"
#include "host/native.hpp"
#include "host/process.hpp"
#include "product_scripts/python_download.hpp"

namespace {

using host::powershell::fill_template;
using host::powershell::match_template;
using host::powershell::parse_literal;
using host::powershell::quote_literal;

// U+2018..U+201B and the ASCII apostrophe: each ends a literal unless doubled.
const std::string kQuotes = "'\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B";

// Each quote character is doubled with itself, not with an apostrophe: Bob\xE2\x80\x99s gets a
// second \xE2\x80\x99. Backslashes stay single.
TEST(PowerShellLiteral, EveryQuoteCharacterIsDoubled) {
    EXPECT_EQ(quote_literal("C:\\Games"), "'C:\\Games'");
    EXPECT_EQ(quote_literal(""), "''");
    EXPECT_EQ(quote_literal("it's"), "'it''s'");
    EXPECT_EQ(quote_literal("D:\\Bob\xE2\x80\x99s"), "'D:\\Bob\xE2\x80\x99\xE2\x80\x99s'");
    // The three leading apostrophes are the opening quote and the doubled first character. Four
    // typographic pairs and the closing quote follow.
    EXPECT_EQ(
        quote_literal(kQuotes),
        "'''"
        "\xE2\x80\x98\xE2\x80\x98\xE2\x80\x99\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B'");
}

TEST(PowerShellLiteral, ParsingUndoesQuotingAndStopsAtTheClosingQuote) {
    // The values include the empty string, every quote character in a row, and a $(...) expression
    // that has to come back as plain text.
    for (const std::string& value :
         {std::string(), std::string("plain"), kQuotes, std::string("a'b\xE2\x80\x99") + "c",
          std::string("$(Remove-Item C:\\)"), std::string("\xED\x86\xA0 \xEB\xB8\x8C")}) {
        // The text after the literal shows that parsing stops by itself. The second result is the
        // offset just past the closing quote: 'plain' gives 7, the length of the quoted text.
        const std::string quoted = quote_literal(value);
        auto parsed = parse_literal(quoted + "; rest");
        ASSERT_TRUE(parsed) << value;
        EXPECT_EQ(parsed->first, value);
        EXPECT_EQ(parsed->second, quoted.size());
    }
    // A typographic quote closes a literal opened by an apostrophe.
    auto mixed = parse_literal("'abc\xE2\x80\x99 + x");
    ASSERT_TRUE(mixed);
    EXPECT_EQ(mixed->first, "abc");
    // A literal without its end or its beginning gives an empty result, not a partial value.
    EXPECT_FALSE(parse_literal("'unterminated"));
    EXPECT_FALSE(parse_literal("no quote"));
}

TEST(PowerShellTemplate, FillAndMatchAreInverse) {
    // Each <<>> takes the next value as a quoted literal, in order; the template's own $p, $x and
    // braces are left as they are.
    const std::string templ = "$p = <<>>; if ($x) { Write-Output <<>> }";
    // The second value begins and ends with a typographic quote, so its doubled quotes stand right
    // beside the literal's own delimiters.
    const std::vector<std::string> values{"C:\\it's", "\xE2\x80\x98x\xE2\x80\x9B"};
    const std::string script = fill_template(templ, values);
    EXPECT_EQ(match_template(script, templ), values);
    // The match covers the whole script, so even one trailing space is refused.
    EXPECT_FALSE(match_template(script + " ", templ));
    EXPECT_FALSE(match_template("$p = 'a'; if ($x) { Write-Output 'b' }; rm C:\\", templ));
    // A value cannot end its literal and add code that the template lacks.
    EXPECT_EQ(match_template(fill_template(templ, {"a'; Remove-Item C:\\ -Recurse; '", "b"}), templ),
              (std::vector<std::string>{"a'; Remove-Item C:\\ -Recurse; '", "b"}));
    // The template has two places; a single value throws instead of leaving one unfilled.
    EXPECT_THROW(fill_template(templ, {"one"}), std::invalid_argument);
}

TEST(PowerShellStandIn, RefusesAScriptTheProductNeverSends) {
    fixtures::TempHost prefix;
    // The refusal arrives as an ordinary result, exit code 1 with a message on standard error, and
    // not as an exception from run.
    const auto out = host::process::run(host::powershell::command("Remove-Item C:\\ -Recurse"));
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_NE(out.err.find("not one the product sends"), std::string::npos);
}

// The stand-in's Invoke-WebRequest keeps the whole download or nothing: an
// error status writes no file, a body cut short leaves no partial one; it
// follows redirects by the product client's rule.
TEST(PowerShellStandIn, TheDownloadScriptWritesTheWholeFileOrNone) {
    fixtures::TempHost prefix;
    fixtures::ReleaseServer server;
    prefix.trust_ca(server.ca_file());
    const std::string body(256 * 1024, 'p');
    server.put_file("/python.zip", body);
    fixtures::Reply cut = fixtures::Reply::text(200, body);
    // The body has 262,144 bytes, so a cut after 1000 leaves a download that has clearly begun but
    // is far from whole.
    cut.cut_after = 1000;
    server.route("/cut.zip", cut);
    server.route("/moved.zip", fixtures::Reply::redirect(302, server.url("/python.zip")));
    // Eleven hops: one more than the product's HTTP client follows.
    for (int hop = 0; hop < 11; ++hop)
        server.route(
            "/hop" + std::to_string(hop) + ".zip",
            fixtures::Reply::redirect(
                302, server.url(hop == 10 ? "/python.zip" : "/hop" + std::to_string(hop + 1) + ".zip")));

    struct Case {
        std::string url;
        int exit_code;
        std::string err;  // the start of standard error
        bool whole_file;
    };
    // /moved.zip takes one redirect and succeeds. /hop0.zip takes eleven, hop0 through hop10 and
    // then /python.zip, so it fails although a whole file waits at the end.
    const Case cases[] = {
        {server.url("/python.zip"), 0, "", true},
        {server.url("/moved.zip"), 0, "", true},
        {server.url("/missing.zip"), 1, "Invoke-WebRequest : The remote server returned an error: (404).\r\n",
         false},
        {server.url("/cut.zip"), 1, "Invoke-WebRequest : ", false},
        // the redirect rule is the product client's own
        {server.url("/hop0.zip"), 1, "Invoke-WebRequest : error following redirect", false},
        {"ftp://127.0.0.1/python.zip", 1, "Invoke-WebRequest : The URI prefix is not recognized.", false},
    };
    // A bracket in the name: -OutFile is a wildcard pattern, escaped with a backtick.
    const std::string file = prefix.path("python[3].zip");
    for (const auto& c : cases) {
        // The script gets the escaped pattern, while the checks below use the plain name with
        // brackets; both have to mean the same file.
        const auto out = host::process::run(host::powershell::command(
            fill_template(product_scripts::kPythonDownloadScript, {c.url, prefix.path("python`[3`].zip")})));
        EXPECT_EQ(out.exit_code, c.exit_code) << c.url << ": " << out.err;
        // Every string starts with the empty one, so in the successful rows the exit code and the
        // file decide.
        EXPECT_TRUE(out.err.starts_with(c.err)) << c.url << ": " << out.err;
        if (c.whole_file)
            EXPECT_EQ(host::fs::read_file(file), body) << c.url;
        else
            EXPECT_FALSE(host::fs::exists(file)) << c.url;
        // Without this the file from a successful row would still be there when /missing.zip
        // expects none.
        host::fs::remove_if_present(file);
    }
}

TEST(KnownFolders, EmulatedProfileFoldersAndInjectedFailure) {
    fixtures::TempHost prefix;
    using host::known_folders::Id;
    // A lookup reports failure in its result, through ok() and hresult, so the result is checked
    // before its path is used.
    const auto profile = host::known_folders::path(Id::Profile);
    ASSERT_TRUE(profile.ok());
    EXPECT_EQ(host::known_folders::path(Id::Desktop).path, profile.path + "\\Desktop");
    EXPECT_EQ(host::known_folders::path(Id::Programs).path,
              profile.path + "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs");
    // A fresh prefix has the profile's folders once they are looked up, as a
    // Windows profile has them; the machine's folders are not made.
    for (const Id id : {Id::Desktop, Id::Documents, Id::Downloads, Id::Programs, Id::LocalAppData})
        EXPECT_TRUE(std::filesystem::is_directory(host::to_native(host::known_folders::path(id).path)));
    // The lookup of ProgramData runs in this very statement and still creates no folder.
    EXPECT_FALSE(std::filesystem::exists(host::to_native(host::known_folders::path(Id::ProgramData).path)));
    {
        // The failure holds for Desktop while this object lives. The lookup after the block
        // succeeds again, so nothing of it is remembered.
        host::known_folders::ScopedFailure failure(Id::Desktop, 0x80004005u);
        const auto failed = host::known_folders::path(Id::Desktop);
        EXPECT_FALSE(failed.ok());
        EXPECT_EQ(failed.hresult, 0x80004005u);
    }
    EXPECT_TRUE(host::known_folders::path(Id::Desktop).ok());
}

TEST(LnkFile, RoundTripsAndRefusesOtherFiles) {
    fixtures::TempHost prefix;
    // All five fields are filled, one with a non-ASCII quote, so a field lost or altered in the
    // file shows up in the comparison.
    const host::lnk::Shortcut shortcut{"C:\\Program Files\\Tovrane\\Tovrane.exe", "--x",
                                       "C:\\Program Files\\Tovrane",
                                       "C:\\Program Files\\Tovrane\\Tovrane.exe,0", "it\xE2\x80\x99s"};
    host::lnk::save("C:\\a.lnk", shortcut);
    EXPECT_EQ(host::lnk::load("C:\\a.lnk"), shortcut);
    // Reading answers a missing file and text of another format alike, with an empty result.
    // Writing is stricter: a line break inside a field throws.
    EXPECT_FALSE(host::lnk::load("C:\\missing.lnk"));
    EXPECT_FALSE(host::lnk::parse("[InternetShortcut]\nURL=x\n"));
    EXPECT_THROW(host::lnk::serialize({"C:\\a\nb", "", "", "", ""}), std::invalid_argument);
}

}  // namespace
