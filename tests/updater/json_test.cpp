/*
 * Feeds JSON text to the parser, the record reader and the two writers, and compares the values,
 * bytes or complete error texts that come back. Text becomes a Document, a value plus notes on
 * positions and repeated names; records are then filled from it through the member lists in the
 * RecordTraits specialisations below. Reading from a bare value loses those notes, so the same
 * text can succeed through read and fail through decode. Most checks run over tables of literal
 * input and output, so a change of wording or of column counting shows up here.
 */
#include "updater/json_read.hpp"
#include "updater/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using updater::json::Document;
using updater::json::Position;
using updater::json::Value;
namespace json = updater::json;

struct Inner {
    std::string name;
    // Left empty when the member is absent or null; a number has to fit an unsigned 64-bit
    // integer.
    std::optional<std::uint64_t> size;
};

// Holds one member of each kind the reader treats differently: required, optional, defaulted, map,
// nested record and raw value.
struct Outer {
    std::string id;
    std::optional<std::string> note;
    bool flag = false;
    std::map<std::string, std::string> tags;
    std::optional<Inner> inner;
    // Not an optional, so the name has to be present, though its value may be any JSON, null
    // included.
    Value extra;
};

}  // namespace

template <>
struct updater::json::RecordTraits<Inner> {
    // Appears in error texts, as in "expected struct Inner".
    static constexpr std::string_view kName = "Inner";
    // An alias fills the same member as the main name, so giving both counts as a duplicate.
    // Errors use the main name even when the text used the alias: "title" given twice is reported
    // as `name`.
    static constexpr auto kMembers = std::make_tuple(field("name", &Inner::name).alias("title"),
                                                     field("size", &Inner::size).alias("sizeBytes"));
};

template <>
struct updater::json::RecordTraits<Outer> {
    static constexpr std::string_view kName = "Outer";
    // The order here is also the order of elements when a record is written as an array, so moving
    // an entry changes which values are accepted. or_default lets a name be absent but does not
    // admit null: "flag": null is an error, while a missing flag reads as false.
    static constexpr auto kMembers =
        std::make_tuple(field("id", &Outer::id), field("note", &Outer::note),
                        field("flag", &Outer::flag).or_default(), field("tags", &Outer::tags).or_default(),
                        field("inner", &Outer::inner), field("extra", &Outer::extra));
};

namespace {

// On a parse error this records a failure and returns a null value, so the calling test runs on.
// Only the value is returned; the document's notes on repeated names and positions are dropped.
Value parsed(std::string_view text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error().text());
    return doc ? std::move(doc.value().value) : Value();
}

TEST(JsonParse, NumbersKeepTheirKind) {
    // The limits sit next to their neighbours: 18446744073709551615 is 2^64 - 1 and stays an
    // integer, one more becomes a double; -9223372036854775808 is -2^63 and stays an integer, one
    // less becomes a double. A plain -0 becomes a double too, since an integer could not keep its
    // sign.
    Value v = parsed(R"([0, -0, -1, 18446744073709551615, 18446744073709551616, -9223372036854775808,
                       -9223372036854775809, 1.0, 1e2, -0.0])");
    EXPECT_TRUE(v[0].is_number_unsigned());
    ASSERT_TRUE(v[1].is_number_float());
    EXPECT_TRUE(std::signbit(v[1].get_ref<const double&>()));
    // is_number_integer is also true for unsigned values, so the second test is what shows that -1
    // is stored as signed.
    EXPECT_TRUE(v[2].is_number_integer() && !v[2].is_number_unsigned());
    EXPECT_EQ(v[3].get_ref<const std::uint64_t&>(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(v[4].is_number_float());
    EXPECT_EQ(v[5].get_ref<const std::int64_t&>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_TRUE(v[6].is_number_float());
    EXPECT_TRUE(v[7].is_number_float());
    EXPECT_TRUE(v[8].is_number_float());
    EXPECT_TRUE(v[9].is_number_float() && std::signbit(v[9].get_ref<const double&>()));
}

TEST(JsonParse, Errors) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
        {"\xed\xa0\x80", "stream did not contain valid UTF-8"},  // a UTF-16 surrogate
        {"\xc0\x80", "stream did not contain valid UTF-8"},      // overlong
        {"{\"a\": 1} x",
         "syntax error while parsing value - invalid literal; last read: '1} x'; expected end of input at "
         "line 1 column 10"},
        {"{\n  \"a\": tru\n}",
         "syntax error while parsing value - invalid literal; last read: '\"a\": tru<U+000A>' at line 3 "
         "column 0"},
        {"",
         "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
         "line 1 column 1"},
        {std::string(100000, '['), "recursion limit exceeded at line 1 column 129"},
        {"[1e400]", "number overflow parsing '1e400' at line 1 column 7"},
        // A byte-order mark is skipped only when the caller asks for it.
        {"\xEF\xBB\xBF{\"a\": 1}",
         "syntax error while parsing value - unexpected byte-order mark at line 1 column 1"},
    };
    // The deepest nesting accepted is 128; the table's long run of brackets fails at the 129th.
    EXPECT_TRUE(json::parse(std::string(128, '[') + std::string(128, ']')).ok());
    for (const Case& c : cases) {
        auto r = json::parse(c.text);
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

TEST(JsonParse, ByteOrderMarksAreSkippedOnlyWhenAsked) {
    const std::string text = "\xEF\xBB\xBF\xEF\xBB\xBF {\"a\": 1}";
    EXPECT_FALSE(json::parse(text).ok());
    // The option skips both marks at the start, not just one, and the space after them is ordinary
    // whitespace.
    auto r = json::parse(text, {.strip_byte_order_marks = true});
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(json::write_compact(r.value().value), R"({"a":1})");
}

TEST(JsonParse, RepeatedNameKeepsLastValueAndIsNoted) {
    auto r = json::parse("{\"a\": {\"x\": [1]},\n \"a\": 2, \"b\": 3}");
    ASSERT_TRUE(r.ok());
    const Document& doc = r.value();
    EXPECT_EQ(json::write_compact(doc.value), R"({"a":2,"b":3})");
    const auto* dup = doc.annotations.duplicate(doc.value, "a");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup->position, (Position{2, 4}));
    EXPECT_EQ(doc.annotations.duplicate(doc.value, "b"), nullptr);
    EXPECT_EQ(doc.annotations.end_of(doc.value), (Position{2, 16}));
}

// ---------------------------------------------------------------------------

TEST(JsonRecord, ReadsMembersAliasesDefaultsAndNested) {
    auto r = json::read<Outer>(parsed(R"({"id": "x", "note": null, "unknown": [1, {"id": 5}],
                                        "inner": {"title": "t", "sizeBytes": 7}, "extra": null})"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    const Outer& o = r.value();
    EXPECT_EQ(o.id, "x");
    EXPECT_FALSE(o.note);
    EXPECT_FALSE(o.flag);
    EXPECT_TRUE(o.tags.empty());
    ASSERT_TRUE(o.inner);
    EXPECT_EQ(o.inner->name, "t");
    EXPECT_EQ(o.inner->size, 7u);
    EXPECT_TRUE(o.extra.is_null());  // a required Value: null counts as present

    // A value built in code holds a non-negative int as a signed integer: still a u64.
    auto built = json::read<Inner>(Value{{"name", "n"}, {"size", 5}});
    ASSERT_TRUE(built.ok()) << built.error().text();
    EXPECT_EQ(built.value().size, 5u);
}

TEST(JsonRecord, ArrayForm) {
    // The size may be left off the end because it is optional. A required member left off is a
    // length error instead.
    auto r = json::read<Inner>(parsed(R"(["n"])"));
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(r.value().name, "n");
    EXPECT_FALSE(r.value().size);

    auto full = json::read<Outer>(parsed(R"(["a", "b", true, {"k": "v"}, ["i", 3], 1])"));
    ASSERT_TRUE(full.ok()) << full.error().text();
    EXPECT_EQ(full.value().inner->size, 3u);
}

TEST(JsonRecord, ErrorMessages) {
    struct Case {
        std::string text;
        std::string message;
    };
    // These messages carry no position because read sees only a value. The wording separates a
    // right kind out of range from a wrong kind: -1 is an "invalid value" for u64, but 1024.0 and
    // -0 are floating point and so an "invalid type". Five elements fail for Outer because the
    // sixth, extra, is required; the seventh of seven is one too many.
    const Case cases[] = {
        {R"({"note": "n", "extra": 1})", "missing field `id`"},
        {R"({"id": "x"})", "missing field `extra`"},
        {R"({"id": 1, "extra": 1})", "invalid type: integer `1`, expected a string"},
        {R"({"id": "x", "flag": null, "extra": 1})", "invalid type: null, expected a boolean"},
        {R"({"id": "x", "tags": [], "extra": 1})", "invalid type: sequence, expected a map"},
        {R"({"id": "x", "tags": {"a": false}, "extra": 1})",
         "invalid type: boolean `false`, expected a string"},
        {R"({"id": "x", "inner": "s", "extra": 1})", "invalid type: string \"s\", expected struct Inner"},
        {R"({"id": "x", "inner": {}, "extra": 1})", "missing field `name`"},
        {R"({"id": "x", "inner": {"name": "a", "title": null}, "extra": 1})", "duplicate field `name`"},
        {R"({"id": "x", "inner": {"name": "a", "size": -1}, "extra": 1})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"id": "x", "inner": {"name": "a", "size": 1024.0}, "extra": 1})",
         "invalid type: floating point `1024.0`, expected u64"},
        {R"({"id": "x", "inner": {"name": "a", "size": -0}, "extra": 1})",
         "invalid type: floating point `-0.0`, expected u64"},
        {R"({"id": "x", "inner": {"name": "a", "size": {}}, "extra": 1})", "invalid type: map, expected u64"},
        {R"([])", "invalid length 0, expected struct Outer with 6 elements"},
        {R"(["a", null, false, {}, null])", "invalid length 5, expected struct Outer with 6 elements"},
        {R"(["a", null, false, {}, null, 1, 2])", "invalid length 7, expected fewer elements in array"},
        {R"(7)", "invalid type: integer `7`, expected struct Outer"},
    };
    for (const Case& c : cases) {
        auto r = json::read<Outer>(parsed(c.text));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().text(), c.message) << c.text;
    }
}

TEST(JsonRecord, DecodedFromTextRepeatedMembersAreErrorsWithPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\"id\": \"x\",\n \"id\": \"y\", \"extra\": 1}", "duplicate field `id` at line 2 column 5"},
        {R"({"id": "x", "extra": 1, "inner": {"title": "a", "title": "b"}})",
         "duplicate field `name` at line 1 column 55"},
        {R"({"id": "x", "extra": 1})", ""},
        // Repeated names that no record member uses, or inside a map, keep the last value.
        {R"({"id": "x", "extra": 1, "other": 1, "other": 2, "tags": {"k": "1", "k": "2"}})", ""},
        {"{\"id\": \"x\"\n}", "missing field `extra` at line 2 column 1"},
        {R"({"id": "x", "extra": 1, "inner": {"name": 5}})",
         "invalid type: integer `5`, expected a string at line 1 column 44"},
    };
    for (const Case& c : cases) {
        auto r = json::decode<Outer>(c.text);
        EXPECT_EQ(r.ok() ? "" : r.error().text(), c.message) << c.text;
    }
    auto last = json::decode<Outer>(R"({"id": "x", "extra": 1, "tags": {"k": "1", "k": "2"}})");
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last.value().tags.at("k"), "2");

    // The same text read from a plain value keeps the last occurrence.
    auto plain = json::read<Outer>(parsed("{\"id\": \"x\", \"id\": \"y\", \"extra\": 1}"));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain.value().id, "y");
}

// ---------------------------------------------------------------------------

TEST(JsonCanonical, ExactBytes) {
    struct Case {
        std::string text;
        std::string canonical;
    };
    // Numbers keep their kind, so 100 stays 100 while 1e2 becomes 100.0. Doubles switch to an
    // exponent at 1e16 and at 1e-6: 1e15 and 0.00001 are still written out. 9007199254740993.0 is
    // 2^53 + 1, which a double cannot hold, so it comes out as 9007199254740992.0. Control
    // characters are escaped, but U+007F and U+2028 go out as raw bytes.
    const Case cases[] = {
        // The worked example: members by byte order (B, a, b), é as its UTF-8 bytes, / unchanged.
        {"{\"b\": [3, {\"d\": 1, \"c\": \"x/y\"}], \"a\": \"\\u00e9\\n\", \"B\": null}",
         "{\"B\":null,\"a\":\"\xC3\xA9\\n\",\"b\":[3,{\"c\":\"x/y\",\"d\":1}]}"},
        {"{\"z\": 1, \"\xC3\xA9\": 2, \"ab\": 3, \"a\": 4}", "{\"a\":4,\"ab\":3,\"z\":1,\"\xC3\xA9\":2}"},
        {R"(" \" \\ \/ \b \t \n \f \r \u0000 \u001f \u007f \u2028 ")",
         "\" \\\" \\\\ / \\b \\t \\n \\f \\r \\u0000 \\u001f \x7F \xE2\x80\xA8 \""},
        {R"({ } )", "{}"},
        {R"([ ])", "[]"},
        {R"([true, false, null])", "[true,false,null]"},
        {R"([0, -0, -0.0, 0.0, 7, -7, 18446744073709551615, -9223372036854775808])",
         "[0,-0.0,-0.0,0.0,7,-7,18446744073709551615,-9223372036854775808]"},
        {R"([1.5e-7, 1e15, 1e16, 0.00001, 0.000001, 100, 1e2, 10.50, 12.5, 0.00012, 2.5e300, -1.5e-7])",
         "[1.5e-7,1000000000000000.0,1e+16,0.00001,1e-6,100,100.0,10.5,12.5,0.00012,2.5e+300,-1.5e-7]"},
        {R"([18446744073709551616, 123456789012345678901234567890, 0.1, 1e-5, 9007199254740993.0])",
         "[1.8446744073709552e+19,1.2345678901234568e+29,0.1,0.00001,9007199254740992.0]"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::canonical_text(parsed(c.text)), c.canonical) << c.text;
    }
}

}  // namespace
