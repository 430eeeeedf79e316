#pragma once
// PowerShell scripts the program sends, and the single-quoted literal rule
// they rely on. Every value placed into a script goes through
// `quote_literal` (or travels in an environment variable), so no value can
// end its literal and become code.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/process.hpp"

namespace host::powershell {

// The five characters PowerShell treats as a single quote: U+0027 and
// U+2018 to U+201B (UTF-8).
bool starts_with_quote(std::string_view text, std::size_t& quote_length) noexcept;

// `text` as a single-quoted literal: wrapped in U+0027, every one of the five
// quote characters doubled.
std::string quote_literal(std::string_view text);

// Reads one single-quoted literal at the start of `text` by PowerShell's rule
// (any of the five quotes opens and closes it; a quote followed by another
// stands for itself). Gives the value and the number of bytes read, or
// nothing when `text` does not start with a complete literal.
std::optional<std::pair<std::string, std::size_t>> parse_literal(std::string_view text);

// Script templates: each kHole stands for one single-quoted literal, every
// other byte is the script's own text. (PowerShell's braces rule out "{}";
// "<<>>" is never valid PowerShell.)
inline constexpr std::string_view kHole = "<<>>";

// The script: the template with each hole replaced by `quote_literal` of the
// next value. Throws std::invalid_argument when the counts differ.
std::string fill_template(std::string_view templ, const std::vector<std::string>& values);

// The inverse, for the Linux stand-in: the literals' values in order when the
// script is the template filled in, else nothing.
std::optional<std::vector<std::string>> match_template(std::string_view script, std::string_view templ);

// `powershell -NoProfile -NonInteractive -Command <script>`, found through
// the search path, without a console window, with `extra_env` added to the
// inherited environment.
process::Command command(std::string script, std::vector<std::pair<std::string, std::string>> extra_env = {});

}  // namespace host::powershell
