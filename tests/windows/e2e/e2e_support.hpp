#pragma once
// What the end-to-end runs under Wine share: the programs they start (named
// by ctest in the environment, as Linux paths of the build folder) and a
// fresh folder of this run in the prefix's drive C.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fixtures/wine_path.hpp"
#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/winpath.hpp"

namespace e2e {

// A Linux path of the build folder as Wine shows it.
inline std::string windows_path_of(const std::string& path) {
    return path.starts_with('/') ? fixtures::wine_path(path) : path;
}

// The Windows path of the program ctest names in `variable`; fails the test
// when the variable is missing.
inline std::string program_from(std::string_view variable) {
    const auto value = host::env::get(variable);
    if (!value || value->empty()) {
        ADD_FAILURE() << std::string(variable) << " is not set";
        return {};
    }
    return windows_path_of(*value);
}

inline host::process::Output run(const std::string& program, std::vector<host::process::Arg> args,
                                 std::vector<std::pair<std::string, std::string>> env = {}) {
    host::process::Command command;
    command.program = program;
    command.args = std::move(args);
    command.extra_env = std::move(env);
    // A ceiling for a loaded machine, not a budget: these runs take seconds.
    command.timeout = std::chrono::minutes(5);
    return host::process::run(command);
}

// The account the install task hands to the elevated mode: DOMAIN\user.
inline std::string this_account() {
    return host::env::get("USERDOMAIN").value_or("") + "\\" + host::env::get("USERNAME").value_or("");
}

// A folder of this run below C:\tovrane-e2e, left in place afterwards for a
// look at what the run did; every run has its own.
inline std::string fresh_folder(std::string_view what) {
    const std::string folder =
        "C:\\tovrane-e2e\\" + std::string(what) + "-" + std::to_string(host::process::current_process_id());
    if (host::fs::exists(folder))
        host::fs::remove_tree(folder);
    host::fs::create_dirs(folder);
    return folder;
}

}  // namespace e2e
