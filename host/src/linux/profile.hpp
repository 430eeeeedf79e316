#pragma once
// The emulated Windows user of the Linux host layer.
#include <string>

namespace host::linux_host {

// The Linux account's name, which is also the emulated Windows user name.
std::string linux_user_name();
// The emulated profile folder, C:\users\<user>.
std::string profile();

}  // namespace host::linux_host
