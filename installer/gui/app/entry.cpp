/*
 * Prints a fixed notice to stderr and returns 101, ignoring its arguments.
 */
#include "entry.hpp"

#include <cstdio>

namespace installer {

int run_main(int, char**) noexcept {
    std::fputs("Tovrane installer: not built yet\n", stderr);
    return 101;
}

}  // namespace installer
