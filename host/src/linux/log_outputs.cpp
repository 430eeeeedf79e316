#include <signal.h>
#include <unistd.h>

#include "host/unique_fd.hpp"
#include "log_stderr.hpp"

namespace host::log::detail {

// The whole line handed to the system; a write that accepts nothing counts as
// refusing, not as a reason to loop.
void write_stderr(std::string_view line) {
    linux_host::write_all(STDERR_FILENO, line);
}

// A closed pipe on standard error loses the line instead of ending the
// process.
void prepare_stderr() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace host::log::detail
