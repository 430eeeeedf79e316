#pragma once
#include <string_view>

namespace updater {

// True when both Windows paths name the same location: compared component by
// component (prefix, root, names; "." dropped, ".." kept as it is), each
// component lower-cased by the full Unicode mapping. Purely textual: nothing
// is looked up on disk and links are not followed.
bool same_path(std::string_view a, std::string_view b);

}  // namespace updater
