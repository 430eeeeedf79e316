#pragma once
// How JSON values are named in the "invalid type: ..., expected ..." errors of
// every JSON reader in the program (the update library's and the command
// bridge's), and the one way a floating-point number is written in them and
// in the canonical JSON text.
#include <fmt/format.h>

#include <string>

namespace host::json_text {

// A floating-point number in the canonical form: the shortest digits that
// read back to the same value; positional for decimal exponents -5 to 15
// (100.0, 12.5, 0.00012), scientific otherwise (1e+16, 1.5e-7); zero as 0.0
// or -0.0. Infinities and NaN, which JSON cannot hold, are written null.
std::string float_text(double d);

// "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map"; `string_text(v)` writes a string value
// as JSON text. `Json` is a nlohmann JSON type; a template so that the host
// library itself needs no JSON library.
template <class Json, class StringText>
std::string describe(const Json& v, StringText&& string_text) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", *v.template get_ptr<const typename Json::boolean_t*>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`",
                               *v.template get_ptr<const typename Json::number_unsigned_t*>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", *v.template get_ptr<const typename Json::number_integer_t*>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`",
                               float_text(*v.template get_ptr<const typename Json::number_float_t*>()));
        case Json::value_t::string:
            return "string " + string_text(v);
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

}  // namespace host::json_text
