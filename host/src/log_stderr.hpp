// What each backend adds to the log outputs: how a line reaches standard
// error. The outputs themselves are the base's.
#pragma once

#include <string_view>

namespace host::log::detail {

// Nothing to tell when standard error itself fails or is missing (no
// console): the line is lost.
void write_stderr(std::string_view line);

// Called once before standard error is first written to.
void prepare_stderr();

}  // namespace host::log::detail
