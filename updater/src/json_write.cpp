/*
 * Writes JSON values as compact text, without blanks between tokens. write_value goes down through
 * objects and arrays and appends to one string, with write_string doing the escaping for names and
 * string values alike. canonical_text rebuilds the value and then writes it;
 * verify_signed_manifest checks signatures over that text. A change to escaping, number format or
 * member order here therefore changes the signed bytes and makes existing signatures fail.
 */
#include "updater/json_write.hpp"

#include <fmt/format.h>

#include "host/json_text.hpp"

namespace updater::json {

namespace {

void write_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Recurses once per level of nesting, so the depth of the value decides the stack used.
// json::parse bounds it for parsed text; a value built in code has no such bound here.
void write_value(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
            // Members come in the order in which the object type iterates; nothing is sorted here.
            for (const auto& [name, member] : v.get_ref<const Value::object_t&>()) {
                if (!first)
                    out.push_back(',');
                first = false;
                write_string(out, name);
                out.push_back(':');
                write_value(out, member);
            }
            out.push_back('}');
            break;
        }
        case Value::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const Value& item : v.get_ref<const Value::array_t&>()) {
                if (!first)
                    out.push_back(',');
                first = false;
                write_value(out, item);
            }
            out.push_back(']');
            break;
        }
        case Value::value_t::string:
            write_string(out, v.get_ref<const std::string&>());
            break;
        case Value::value_t::boolean:
            out += *v.get_ptr<const Value::boolean_t*>() ? "true" : "false";
            break;
        // Unsigned and signed numbers are read through their own types, so 18446744073709551615
        // keeps its value.
        case Value::value_t::number_unsigned:
            out += std::to_string(*v.get_ptr<const Value::number_unsigned_t*>());
            break;
        case Value::value_t::number_integer:
            out += std::to_string(*v.get_ptr<const Value::number_integer_t*>());
            break;
        case Value::value_t::number_float:
            out += host::json_text::float_text(*v.get_ptr<const Value::number_float_t*>());
            break;
        default:  // null, and binary values, which text never yields
            out += "null";
            break;
    }
}

}  // namespace

// Builds a fresh value, inserting the members of each object by name at every level. The order of
// array items carries meaning and is kept; scalars are returned as copies.
Value canonicalize_json(const Value& v) {
    if (v.is_object()) {
        Value out(Value::value_t::object);
        for (const auto& [name, member] : v.get_ref<const Value::object_t&>())
            out[name] = canonicalize_json(member);
        return out;
    }
    if (v.is_array()) {
        Value out(Value::value_t::array);
        for (const Value& item : v.get_ref<const Value::array_t&>()) out.push_back(canonicalize_json(item));
        return out;
    }
    return v;
}

std::string write_compact(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

std::string canonical_text(const Value& v) {
    return write_compact(canonicalize_json(v));
}

}  // namespace updater::json
