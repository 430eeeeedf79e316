#pragma once
// The install task's progress record: the payload of "install:progress" and
// the installer state's last stored record.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace installer {

struct InstallProgress {
    std::string step;
    std::string message;
    std::int32_t percent = 0;
    bool complete = false;
    std::optional<std::string> error;
    std::vector<std::string> installed_components;
    std::optional<std::string> download_file;
    std::optional<std::uint64_t> download_received;
    std::optional<std::uint64_t> download_total;

    friend bool operator==(const InstallProgress&, const InstallProgress&) = default;
};

// Writes the member "complete" of a progress object: a comma unless it is the
// first member, the key, a colon, then true or false. Shared by the install
// and uninstall progress writers.
void write_complete_field(std::string& out, bool first, bool complete);

// The event form: compact JSON, members in declaration order, `error` as null
// when unset, each download member only when set.
std::string progress_event_json(const InstallProgress& progress);

// The form inside get_installer_state's answer: a key-ordered object, each
// download member only when set.
nlohmann::json progress_state_json(const InstallProgress& progress);

}  // namespace installer
