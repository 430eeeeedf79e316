/*
 * Sets both streams to binary before it reads the arguments; a command line that cannot be split
 * gives an empty list. The split array is one block, freed by one LocalFree.
 */
#include "console.hpp"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "host/wide.hpp"

namespace standins::win32 {

std::vector<std::string> arguments() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int count = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; argv && i < count; ++i) args.push_back(host::win32::narrow(argv[i]));
    if (argv)
        ::LocalFree(argv);
    return args;
}

}  // namespace standins::win32
