// The English texts Windows gives the error codes the program meets and
// shows, for every platform: the Windows backend's errors and the registry's
// status codes (Windows codes on every system) read the same. They come from
// this table, not from FormatMessageW, so that a message is the same in every
// language of Windows and under Wine, whose texts differ.
#pragma once

namespace host {

// The text of a Windows error code, without the " (os error N)" ending;
// null for a code the table does not know.
const char* windows_error_text(int code) noexcept;

}  // namespace host
