#include "updater/json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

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

void write_value(std::string& out, const Value& v) {
    switch (v.type()) {
        case Value::value_t::object: {
            out.push_back('{');
            bool first = true;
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
        case Value::value_t::number_unsigned:
            out += std::to_string(*v.get_ptr<const Value::number_unsigned_t*>());
            break;
        case Value::value_t::number_integer:
            out += std::to_string(*v.get_ptr<const Value::number_integer_t*>());
            break;
        case Value::value_t::number_float:
            out += format_number(*v.get_ptr<const Value::number_float_t*>());
            break;
        default:  // null, and binary values, which text never yields
            out += "null";
            break;
    }
}

}  // namespace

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

std::string format_number(double d) {
    if (!std::isfinite(d))
        return "null";
    std::string out = std::signbit(d) ? "-" : "";
    if (d == 0)
        return out + "0.0";

    // Shortest round-trip digits, e.g. "1.5e-07"; split into digits and the
    // decimal exponent of the first one.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(d), std::chars_format::scientific);
    const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
    const std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at)) {
        if (c != '.')
            digits.push_back(c);
    }
    const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int n = static_cast<int>(digits.size());

    const auto zeros = [&](int count) { out.append(static_cast<std::size_t>(count), '0'); };
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            zeros(-exponent - 1);
            out += digits;
        } else if (n <= exponent + 1) {
            out += digits;
            zeros(exponent + 1 - n);
            out += ".0";
        } else {
            out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(exponent + 1));
        }
    } else {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += fmt::format("e{}{}", exponent < 0 ? '-' : '+', std::abs(exponent));
    }
    return out;
}

}  // namespace updater::json
