/*
 * Turns JSON text into a Document and reads plain C++ types out of its values. parse feeds the
 * text to nlohmann's SAX parser through a TrackingIterator, which records how far reading has
 * come; DocumentBuilder turns the parser's events into values and that offset into lines and
 * columns. Positions are kept apart from the values, in Annotations, keyed by each container's
 * address. The Codec readers throw ReadError on a wrong type or range, and detail::locate adds a
 * position where the annotations hold one.
 */
#include "updater/json_read.hpp"

#include <cmath>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "host/json_text.hpp"
#include "host/text.hpp"
#include "updater/json_write.hpp"

namespace updater::json {

std::string Error::text() const {
    if (!position)
        return message;
    return fmt::format("{} at line {} column {}", message, position->line, position->column);
}

namespace {

// The key is the address of the object or array that the Value points to on the heap, not of the
// Value itself. It therefore survives a move of the Value, such as when a parent array grows, but
// a copy has another identity and finds no annotations. Scalars have none.
const void* identity(const Value& v) {
    if (v.is_object())
        return &v.get_ref<const Value::object_t&>();
    if (v.is_array())
        return &v.get_ref<const Value::array_t&>();
    return nullptr;
}

// An input iterator over the text that records how far the parser has read,
// so that the handler can tell where it is.
struct TrackingIterator {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    // Points to a variable outside the iterator, so that the parser's own copies of the iterator
    // all report to the same place.
    const char** furthest = nullptr;

    reference operator*() const { return *at; }
    TrackingIterator& operator++() {
        ++at;
        // Only moves forward, since LineCounter cannot go back.
        if (at > *furthest)
            *furthest = at;
        return *this;
    }
    TrackingIterator operator++(int) {
        TrackingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackingIterator& o) const { return at == o.at; }
};

// Line and column of byte offsets that only grow.
class LineCounter {
  public:
    explicit LineCounter(std::string_view text) : text_(text) {}
    // Scanning resumes where the last call stopped, so all calls together pass over the text once.
    // An offset lower than an earlier one would give a wrong result.
    Position at(std::size_t offset) {
        for (; scanned_ < offset && scanned_ < text_.size(); ++scanned_) {
            if (text_[scanned_] == '\n') {
                ++line_;
                line_start_ = scanned_ + 1;
            }
        }
        return Position{line_, offset - line_start_};
    }

  private:
    std::string_view text_;
    std::size_t scanned_ = 0;
    std::size_t line_ = 1;
    std::size_t line_start_ = 0;
};

// nlohmann's messages read "[json.exception.parse_error.101] parse error at
// line 1, column 5: syntax error while parsing value - ..."; the position
// moves behind the message.
Error parse_error_from(const std::string& what) {
    Error e;
    std::string_view w = what;
    if (auto close = w.find("] "); close != std::string_view::npos)
        w.remove_prefix(close + 2);
    const std::string_view marker = "at line ";
    if (auto at = w.find(marker); at != std::string_view::npos) {
        std::size_t line = 0, column = 0;
        if (std::sscanf(std::string(w.substr(at)).c_str(), "at line %zu, column %zu", &line, &column) == 2) {
            e.position = Position{line, column};
            if (auto colon = w.find(": ", at); colon != std::string_view::npos)
                w.remove_prefix(colon + 2);
        }
    }
    e.message = std::string(w);
    return e;
}

}  // namespace

std::optional<Position> Annotations::end_of(const Value& container) const {
    auto it = containers_.find(identity(container));
    // An entry can exist without an end, because key() makes one when it notes a duplicate in an
    // object that is still open. Lines count from 1, so 0 marks that state.
    if (it == containers_.end() || it->second.end.line == 0)
        return std::nullopt;
    return it->second.end;
}

const Annotations::Duplicate* Annotations::duplicate(const Value& object, std::string_view name) const {
    auto it = containers_.find(identity(object));
    if (it == containers_.end())
        return nullptr;
    // Goes in order of appearance, so for a name given three times this finds the second
    // occurrence.
    for (const Duplicate& d : it->second.duplicates) {
        if (d.name == name)
            return &d;
    }
    return nullptr;
}

// Drops the notes on a value and on everything nested in it. It must run while the value still
// exists, since the keys are taken from its containers' addresses.
void Annotations::forget(const Value& v) {
    if (!v.is_structured())
        return;
    containers_.erase(identity(v));
    for (const Value& child : v) forget(child);
}

// Builds the value like nlohmann's own DOM parser, keeping the last value of
// a repeated name and noting positions on the side.
class DocumentBuilder {
  public:
    DocumentBuilder(Document& doc, std::string_view text, const char* const& furthest, std::size_t max_depth)
        : doc_(doc), base_(text.data()), furthest_(furthest), lines_(text), max_depth_(max_depth) {}

    bool null() { return put(Value(nullptr)); }
    bool boolean(bool b) { return put(Value(b)); }
    // Only the text -0 reaches here with 0: a plain 0 arrives unsigned.
    bool number_integer(Value::number_integer_t v) { return v == 0 ? put(Value(-0.0)) : put(Value(v)); }
    bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
    // Returning false from a handler makes the parser stop; error_ is set first so that parse can
    // report the reason.
    bool number_float(Value::number_float_t v, const std::string&) {
        if (!std::isfinite(v)) {
            error_ = Error{"number out of range", here()};
            return false;
        }
        return put(Value(v));
    }
    bool string(std::string& s) { return put(Value(std::move(s))); }
    // Part of the interface the SAX parser asks for; JSON text has no binary values.
    bool binary(Value::binary_t&) { return put(Value(nullptr)); }

    bool start_object(std::size_t) { return open(Value(Value::value_t::object)); }
    bool key(std::string& name) {
        auto& object = stack_.back()->get_ref<Value::object_t&>();
        auto [it, inserted] = object.try_emplace(name);
        if (!inserted) {
            // The old value's notes go before it is overwritten. Its memory may be reused for a
            // later container, which would otherwise inherit them.
            doc_.annotations.forget(it->second);
            doc_.annotations.containers_[identity(*stack_.back())].duplicates.push_back({name, here()});
            it->second = nullptr;
        }
        // Where place puts the member's value. A nested object changes member_ too, but the next
        // event in this object after that is another key or its end, so the old target is not
        // needed again.
        member_ = &it->second;
        return true;
    }
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(Value(Value::value_t::array)); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
        error_ = parse_error_from(ex.what());
        // Some of the parser's errors, such as a number too large for a double, name no line in
        // their text; they get the furthest point read.
        if (!error_->position)
            error_->position = here();
        return false;
    }

    const std::optional<Error>& error() const { return error_; }

  private:
    Position here() { return lines_.at(static_cast<std::size_t>(furthest_ - base_)); }

    // Puts a value where the parser stands: as the root, at the end of the open array, or in the
    // member that key() chose. The returned address is where the value now lives, which open needs
    // for the stack.
    Value* place(Value v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        Value& parent = *stack_.back();
        if (parent.is_array()) {
            auto& array = parent.get_ref<Value::array_t&>();
            array.push_back(std::move(v));
            return &array.back();
        }
        *member_ = std::move(v);
        return member_;
    }
    bool put(Value v) {
        place(std::move(v));
        return true;
    }
    // Copying, writing and reading values recurse; a bound on nesting keeps a
    // hostile text from exhausting the stack.
    bool open(Value container) {
        // Tested before the push, so max_depth_ containers may be open at once: with a limit of 2,
        // "[[1]]" passes and the third bracket of "[[[" fails.
        if (stack_.size() >= max_depth_) {
            error_ = Error{"recursion limit exceeded", here()};
            return false;
        }
        stack_.push_back(place(std::move(container)));
        return true;
    }
    bool close() {
        doc_.annotations.containers_[identity(*stack_.back())].end = here();
        stack_.pop_back();
        return true;
    }

    Document& doc_;
    const char* base_;
    // A reference to parse's own pointer, so here() sees it advance while the parser runs.
    const char* const& furthest_;
    LineCounter lines_;
    std::size_t max_depth_;
    // The open containers, outermost first. The pointers stay good because an open container is
    // the newest element of its parent, and the parent takes no other until it closes.
    std::vector<Value*> stack_;
    Value* member_ = nullptr;
    std::optional<Error> error_;
};

Result<Document> parse(std::string_view text, ParseOptions options) {
    if (!host::text::is_valid_utf8(text))
        return Error{"stream did not contain valid UTF-8", std::nullopt};
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (options.strip_byte_order_marks) {
        while (text.starts_with(kByteOrderMark)) text.remove_prefix(3);
    } else if (text.starts_with(kByteOrderMark)) {
        // nlohmann's lexer would skip one mark on its own; unasked, it is an error.
        return Error{"syntax error while parsing value - unexpected byte-order mark", Position{1, 1}};
    }
    Document doc;
    // Set after any byte-order marks are removed, so positions do not count them.
    const char* furthest = text.data();
    DocumentBuilder builder(doc, text, furthest, options.max_depth);
    TrackingIterator first{text.data(), &furthest};
    TrackingIterator last{text.data() + text.size(), &furthest};
    // Parses strictly: anything but blanks after the first value is an error.
    const bool ok = Value::sax_parse(first, last, &builder);
    if (!ok) {
        if (builder.error())
            return *builder.error();
        return Error{"invalid JSON", std::nullopt};
    }
    return doc;
}

// ---------------------------------------------------------------------------

std::string describe(const Value& v) {
    return host::json_text::describe(v, [](const Value& text) { return write_compact(text); });
}

void invalid_type(const Value& found, std::string_view expected) {
    throw ReadError(fmt::format("invalid type: {}, expected {}", describe(found), expected));
}

void invalid_value(const Value& found, std::string_view expected) {
    throw ReadError(fmt::format("invalid value: {}, expected {}", describe(found), expected));
}

void detail::locate(ReadError& e, const Value& container, const Context& ctx) {
    // A position already set is kept, so of several calls for one error the first that finds an
    // end decides.
    if (e.position() || !ctx.annotations)
        return;
    if (auto p = ctx.annotations->end_of(container))
        e.set_position(*p);
}

std::string Codec<std::string>::read(const Value& v, const Context&) {
    if (!v.is_string())
        invalid_type(v, "a string");
    return v.get_ref<const std::string&>();
}

bool Codec<bool>::read(const Value& v, const Context&) {
    if (!v.is_boolean())
        invalid_type(v, "a boolean");
    return *v.get_ptr<const Value::boolean_t*>();
}

std::uint64_t Codec<std::uint64_t>::read(const Value& v, const Context&) {
    // Must come before the signed test: is_number_integer is also true for unsigned values, and a
    // large one read as signed would turn negative. The text -0 is stored as a float and so is
    // refused as a wrong type.
    if (v.is_number_unsigned())
        return *v.get_ptr<const Value::number_unsigned_t*>();
    if (v.is_number_integer()) {
        // Parsed text holds only negative integers as signed; a value built
        // in code may hold any int that way.
        const auto i = *v.get_ptr<const Value::number_integer_t*>();
        if (i < 0)
            invalid_value(v, "u64");
        return static_cast<std::uint64_t>(i);
    }
    invalid_type(v, "u64");
}

std::int64_t Codec<std::int64_t>::read(const Value& v, const Context&) {
    if (v.is_number_unsigned()) {
        const auto u = *v.get_ptr<const Value::number_unsigned_t*>();
        // 9223372036854775807 still fits; one more is refused here instead of wrapping to a
        // negative number.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            invalid_value(v, "i64");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer())
        return *v.get_ptr<const Value::number_integer_t*>();
    invalid_type(v, "i64");
}

double Codec<double>::read(const Value& v, const Context&) {
    if (v.is_number_float())
        return *v.get_ptr<const Value::number_float_t*>();
    // Whole numbers are accepted as well. Above 2^53 not every one has an exact double:
    // 9007199254740993 is rounded.
    if (v.is_number_unsigned())
        return static_cast<double>(*v.get_ptr<const Value::number_unsigned_t*>());
    if (v.is_number_integer())
        return static_cast<double>(*v.get_ptr<const Value::number_integer_t*>());
    invalid_type(v, "f64");
}

}  // namespace updater::json
