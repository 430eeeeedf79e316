/*
 * Writes a double as JSON text that reads back as the same value: the shortest round-trip digits,
 * laid out as a plain decimal or, for very large or small magnitudes, with an exponent.
 */
#include "host/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace host::json_text {

std::string float_text(double d) {
    // JSON has no literal for NaN or the infinities.
    if (!std::isfinite(d))
        return "null";
    // signbit also catches negative zero, which d < 0 would miss, giving "-0.0".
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
    // Reading it as a number drops the zero padding, so "-07" ends up as "e-7".
    const int exponent = std::atoi(std::string(sci.substr(e_at + 1)).c_str());
    const int n = static_cast<int>(digits.size());

    const auto zeros = [&](int count) { out.append(static_cast<std::size_t>(count), '0'); };
    if (exponent >= -5 && exponent <= 15) {
        if (exponent < 0) {
            out += "0.";
            // 0.0015 has exponent -3 and digits "15": two zeros, then "15".
            zeros(-exponent - 1);
            out += digits;
        } else if (n <= exponent + 1) {
            out += digits;
            // 1500 has digits "15" and exponent 3, so two zeros follow; ".0" keeps it recognisable
            // as a float.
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

}  // namespace host::json_text
