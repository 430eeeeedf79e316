// What only the Win32 file layer does, on the real file system of the Wine
// prefix. The rest is the files contract (fs_contract_test.cpp).
#include "host/fs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "fixtures/outcome.hpp"
#include "host/os_error.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace fs = host::fs;

namespace {}  // namespace

// The empty path is the current folder, which exists (on Linux an empty path
// names nothing).
TEST(Win32Fs, TheEmptyPathIsTheCurrentFolder) {
    EXPECT_EQ(fixtures::os_error_code([&] { fs::create_dirs(""); }), 0);
}
