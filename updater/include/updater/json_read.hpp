#pragma once
// Reading JSON text and typed records.
//
// `parse` reads text into a `Document`: the value (objects key-ordered, the
// text -0 held as the floating-point negative zero) plus what a plain value
// cannot hold: where each object or array ended and which member names an
// object repeated. A repeated name keeps its last value in the tree.
//
// Records are read by a table of members, never with `get<T>()` (which
// converts silently). Declaring a record:
//
//   struct Release { std::string version; std::optional<std::string> url;
//                    bool critical = false; std::map<std::string, std::string> notes; };
//
//   template <> struct updater::json::RecordTraits<Release> {
//     static constexpr std::string_view kName = "Release";   // "expected struct Release"
//     static constexpr auto kMembers = std::make_tuple(
//         field("version", &Release::version),                 // required
//         field("manifestUrl", &Release::url),                 // std::optional: missing or null is absent
//         field("isCritical", &Release::critical).or_default(),// missing: default; null is an error
//         field("notes", &Release::notes).alias("releaseNotes"));  // both names given: duplicate field
//   };
//
//   updater::json::Result<Release> r = updater::json::decode<Release>(body);  // a member named twice is an
//   error updater::json::Result<Release> r = updater::json::read<Release>(value);   // a member named twice:
//   last wins
//
// With `decode` (or `read` of a `Document`) only names that a record reads
// count: a repeated unknown name, or a repeated key inside a map member, keeps
// its last value.
//   if (!r) use(r.error().text());   // "missing field `version` at line 1 column 2"
//
// Member types with a reader: std::string, bool, std::uint64_t, std::int64_t,
// double, Value (any JSON value; null counts as present), std::optional<T>,
// std::vector<T>, std::map<std::string, T> and every type with RecordTraits.
// A record may also be given as an array of its members' values in
// declaration order. Other member types: specialise `Codec<T>` with
// `static T read(const Value&, const Context&)` throwing `ReadError`.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "updater/json_value.hpp"

namespace updater::json {

struct Position {
    std::size_t line = 0;    // from 1
    std::size_t column = 0;  // bytes read on that line
    bool operator==(const Position&) const = default;
};

struct Error {
    std::string message;
    std::optional<Position> position;

    // The message, then " at line {} column {}" when the position is known.
    std::string text() const;
};

template <typename T>
class Result {
  public:
    Result(T value) : v_(std::move(value)) {}
    Result(Error error) : v_(std::move(error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const Error& error() const { return std::get<1>(v_); }

  private:
    std::variant<T, Error> v_;
};

// What the parser saw beyond the value itself. Containers are identified by
// the address of their storage, which moves with the value but not with a
// copy: a copy of a value reads as if parsed without these notes.
class Annotations {
  public:
    struct Duplicate {
        std::string name;
        Position position;  // just after the repeated name
    };

    std::optional<Position> end_of(const Value& container) const;
    // The first repetition of `name` in this object, if any.
    const Duplicate* duplicate(const Value& object, std::string_view name) const;

  private:
    friend class DocumentBuilder;
    struct Container {
        Position end;
        std::vector<Duplicate> duplicates;
    };
    void forget(const Value& v);
    std::unordered_map<const void*, Container> containers_;
};

// A parsed text. Move-only: copying the value would lose the annotations.
struct Document {
    Value value;
    Annotations annotations;

    Document() = default;
    Document(Document&&) = default;
    Document& operator=(Document&&) = default;
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
};

struct ParseOptions {
    // Skip any number of leading U+FEFF; otherwise a leading one is an error.
    bool strip_byte_order_marks = false;
    // Deeper nesting fails with "recursion limit exceeded". The default suits
    // text from the network; the user's own files may nest deeper.
    std::size_t max_depth = 128;
};

// Parses one JSON value; white space may surround it, anything else after it
// is an error. Text that is not UTF-8 fails with "stream did not contain valid
// UTF-8"; syntax errors carry their line and column. Values nest at most
// `options.max_depth` levels deep ("recursion limit exceeded").
Result<Document> parse(std::string_view text, ParseOptions options = {});

// ---------------------------------------------------------------------------
// Record reading

// Thrown inside readers; `read` and `decode` turn it into an `Error`.
class ReadError : public std::runtime_error {
  public:
    explicit ReadError(std::string message, std::optional<Position> position = std::nullopt)
        : std::runtime_error(message), message_(std::move(message)), position_(position) {}
    const std::string& message() const noexcept { return message_; }
    const std::optional<Position>& position() const noexcept { return position_; }
    void set_position(Position p) { position_ = p; }

  private:
    std::string message_;
    std::optional<Position> position_;
};

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe(const Value& v);
[[noreturn]] void invalid_type(const Value& found, std::string_view expected);
[[noreturn]] void invalid_value(const Value& found, std::string_view expected);

// Where the value being read came from: annotations are present only when the
// record is decoded straight from text.
struct Context {
    const Annotations* annotations = nullptr;
};

template <typename T, typename = void>
struct Codec;  // static T read(const Value&, const Context&)

template <typename T>
struct RecordTraits;  // kName and kMembers, see the top of this file

template <typename Class, typename T>
struct Field {
    std::string_view name;
    std::string_view other_name;  // alias, empty when none
    T Class::*member;
    bool defaulted = false;

    constexpr Field alias(std::string_view a) const {
        Field f = *this;
        f.other_name = a;
        return f;
    }
    constexpr Field or_default() const {
        Field f = *this;
        f.defaulted = true;
        return f;
    }
};

template <typename Class, typename T>
constexpr Field<Class, T> field(std::string_view name, T Class::*member) {
    return Field<Class, T>{name, {}, member, false};
}

namespace detail {
template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};

template <typename T, typename = void>
struct is_record : std::false_type {};
template <typename T>
struct is_record<T, std::void_t<decltype(RecordTraits<T>::kMembers)>> : std::true_type {};

// Attaches the container's end position to an error that has none yet.
void locate(ReadError& e, const Value& container, const Context& ctx);
}  // namespace detail

template <>
struct Codec<std::string> {
    static std::string read(const Value& v, const Context&);
};
template <>
struct Codec<bool> {
    static bool read(const Value& v, const Context&);
};
template <>
struct Codec<std::uint64_t> {
    static std::uint64_t read(const Value& v, const Context&);
};
template <>
struct Codec<std::int64_t> {
    static std::int64_t read(const Value& v, const Context&);
};
template <>
struct Codec<double> {
    static double read(const Value& v, const Context&);
};
template <>
struct Codec<Value> {
    static Value read(const Value& v, const Context&) { return v; }
};

template <typename T>
struct Codec<std::optional<T>> {
    static std::optional<T> read(const Value& v, const Context& ctx) {
        if (v.is_null())
            return std::nullopt;
        return Codec<T>::read(v, ctx);
    }
};

template <typename T>
struct Codec<std::vector<T>> {
    static std::vector<T> read(const Value& v, const Context& ctx) {
        if (!v.is_array())
            invalid_type(v, "a sequence");
        std::vector<T> out;
        out.reserve(v.size());
        try {
            for (const Value& item : v) out.push_back(Codec<T>::read(item, ctx));
        } catch (ReadError& e) {
            detail::locate(e, v, ctx);
            throw;
        }
        return out;
    }
};

// A map keeps the last value of a repeated key.
template <typename T>
struct Codec<std::map<std::string, T>> {
    static std::map<std::string, T> read(const Value& v, const Context& ctx) {
        if (!v.is_object())
            invalid_type(v, "a map");
        std::map<std::string, T> out;
        try {
            for (const auto& [key, item] : v.items()) out.emplace(key, Codec<T>::read(item, ctx));
        } catch (ReadError& e) {
            detail::locate(e, v, ctx);
            throw;
        }
        return out;
    }
};

template <typename T>
struct Codec<T, std::enable_if_t<detail::is_record<T>::value>> {
    static constexpr auto& kMembers = RecordTraits<T>::kMembers;
    static constexpr std::size_t kCount = std::tuple_size_v<std::remove_cvref_t<decltype(kMembers)>>;

    static T read(const Value& v, const Context& ctx) {
        if (!v.is_object() && !v.is_array()) {
            invalid_type(v, std::string("struct ").append(RecordTraits<T>::kName));
        }
        T out{};
        try {
            if (v.is_object()) {
                read_object(v, ctx, out);
            } else {
                read_array(v, ctx, out);
            }
        } catch (ReadError& e) {
            detail::locate(e, v, ctx);
            throw;
        }
        return out;
    }

  private:
    template <typename F>
    static void each(F&& f) {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (f(std::integral_constant<std::size_t, I>{}, std::get<I>(kMembers)), ...);
        }
        (std::make_index_sequence<kCount>{});
    }

    // Members are read in the byte order of their names; a missing one is
    // found only after every present one was read.
    static void read_object(const Value& v, const Context& ctx, T& out) {
        bool seen[kCount > 0 ? kCount : 1] = {};
        for (const auto& entry : v.get_ref<const Value::object_t&>()) {
            const std::string& key = entry.first;
            const Value& item = entry.second;
            each([&](auto index, const auto& f) {
                if (key != f.name && (f.other_name.empty() || key != f.other_name))
                    return;
                if (ctx.annotations) {
                    if (const auto* dup = ctx.annotations->duplicate(v, key)) {
                        throw ReadError(duplicate_message(f.name), dup->position);
                    }
                }
                if (seen[index])
                    throw ReadError(duplicate_message(f.name));
                seen[index] = true;
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                out.*(f.member) = Codec<M>::read(item, ctx);
            });
        }
        each([&](auto index, const auto& f) {
            if (!seen[index])
                absent(f, out);
        });
    }

    static void read_array(const Value& v, const Context& ctx, T& out) {
        const std::size_t given = v.size();
        each([&](auto index, const auto& f) {
            using M = std::remove_cvref_t<decltype(out.*(f.member))>;
            if (index < given) {
                out.*(f.member) = Codec<M>::read(v[index], ctx);
            } else if (!optional_member(f)) {
                throw ReadError(length_message(given, std::string("struct ")
                                                          .append(RecordTraits<T>::kName)
                                                          .append(" with ")
                                                          .append(std::to_string(kCount))
                                                          .append(" elements")));
            } else {
                absent(f, out);
            }
        });
        if (given > kCount)
            throw ReadError(length_message(given, "fewer elements in array"));
    }

    template <typename F>
    static bool optional_member(const F& f) {
        using M = std::remove_cvref_t<decltype(std::declval<T&>().*(f.member))>;
        return f.defaulted || detail::is_optional<M>::value;
    }

    template <typename F>
    static void absent(const F& f, T& out) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (f.defaulted) {
            out.*(f.member) = M{};
        } else if constexpr (detail::is_optional<M>::value) {
            out.*(f.member) = std::nullopt;
        } else {
            throw ReadError(std::string("missing field `").append(f.name).append("`"));
        }
    }

    static std::string duplicate_message(std::string_view name) {
        return std::string("duplicate field `").append(name).append("`");
    }
    static std::string length_message(std::size_t given, std::string_view expected) {
        return "invalid length " + std::to_string(given) + ", expected " + std::string(expected);
    }
};

// Reads a T from a value; a name repeated in the text is not visible here, so
// the last occurrence holds. Errors carry no position.
template <typename T>
Result<T> read(const Value& v) {
    try {
        return Codec<T>::read(v, Context{});
    } catch (const ReadError& e) {
        return Error{e.message(), std::nullopt};
    }
}

// Reads a T from a parsed document: a record member named twice in one object
// is an error, and errors carry the line and column where they were found.
template <typename T>
Result<T> read(const Document& doc) {
    try {
        return Codec<T>::read(doc.value, Context{&doc.annotations});
    } catch (const ReadError& e) {
        return Error{e.message(), e.position()};
    }
}

// Parses text and reads a T from it in one go.
template <typename T>
Result<T> decode(std::string_view text, ParseOptions options = {}) {
    Result<Document> doc = parse(text, options);
    if (!doc)
        return doc.error();
    return read<T>(doc.value());
}

}  // namespace updater::json
