// The test build of the program: the same entry, with the one difference that
// "--automation" lets WebKitGTK's WebDriver drive the window. Built only with
// the tests; the product executable has no such switch.
#include <cstring>

#include "installer/entry.hpp"

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--automation") == 0)
            automation = true;
    return installer::run_main(argc, argv, automation);
}
