#pragma once
// The settings object that settings_saver writes in its n-th save. Its size
// varies with n (up to about 200 KB) so that a cut-off file cannot pass as
// another save.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

inline nlohmann::json settings_saver_content(std::uint64_t n) {
    const std::size_t pad = 1000 + (n * 7919) % 200000;
    return {
        {"gui",
         {{"counter", n}, {"language", "en"}, {"pad", std::string(pad, static_cast<char>('a' + n % 26))}}},
        {"relay", {{"counter", n}}},
    };
}
