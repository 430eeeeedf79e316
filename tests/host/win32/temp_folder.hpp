/*
 * Gives a test a folder that lives exactly as long as the object: the constructor names and
 * creates it, path() and operator/ hand out paths in it, and the destructor deletes the tree.
 */
#pragma once
// A fresh empty folder in the temporary folder for one test of the Windows
// backend, removed with everything in it afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/winpath.hpp"

namespace fixtures {

class TempFolder {
  public:
    TempFolder() {
        // Shared by all instances, so two folders in one test differ. The process id separates
        // test programs running side by side.
        static std::atomic<int> counter{0};
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = host::winpath::join(
            host::fs::temp_dir(), "tovrane-test-" + std::to_string(host::process::current_process_id()) +
                                      "-" + std::to_string(counter++) + "-" + (test ? test->name() : "none"));
        host::fs::create_dirs(path_);
    }
    ~TempFolder() {
        // An exception leaving a destructor would end the program, so failed cleanup is ignored.
        try {
            clear_readonly(path_);
            host::fs::remove_tree(path_);
        } catch (...) {
        }
    }
    // A copy would delete the same folder again.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(std::string_view name) const { return host::winpath::join(path_, name); }

  private:
    // Windows refuses to delete read-only files, so the mark is cleared throughout the tree first.
    static void clear_readonly(const std::string& folder) {
        for (const auto& entry : host::fs::list_dir(folder)) {
            const std::string child = host::winpath::join(folder, entry.name);
            if (entry.type == host::fs::FileType::Directory)
                clear_readonly(child);
            else if (entry.type == host::fs::FileType::File)
                host::fs::set_readonly(child, false);
        }
    }
    std::string path_;
};

}  // namespace fixtures
