#pragma once
// Scripted powershell and taskkill programs in the emulated system folder, for
// tests that need an exact listing or must see every taskkill without ending
// anything: powershell prints the text given for the listing (or, for the
// script that asks for ParentProcessId, the table) and records each script;
// taskkill records its arguments. The process runner prefers programs in the
// system folder to its own stand-ins.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/native.hpp"

namespace process_doubles {

class ScriptedSystem {
  public:
    ScriptedSystem() {
        host::fs::create_dirs(R"(C:\windows\System32)");
        dir_ = host::host_root() / "scripted-system";
        std::filesystem::create_directories(dir_);
        write_program("powershell.exe", fmt::format(R"sh(#!/bin/sh
d='{}'
echo x >> "$d/calls"
printf '%s\n' "$4" >> "$d/scripts"
case "$4" in
  *ParentProcessId*) cat "$d/table" 2>/dev/null ;;
  *) cat "$d/listing" 2>/dev/null ;;
esac
if [ -f "$d/break_after" ] && [ "$(wc -l < "$d/calls")" -ge "$(cat "$d/break_after")" ]; then
  mv "$d/broken" "$0"
fi
)sh",
                                                    dir_.string()));
        write_program("taskkill.exe", fmt::format("#!/bin/sh\necho \"$*\" >> '{}/kills'\n", dir_.string()));
    }

    void set_listing(const std::string& text) { write(dir_ / "listing", text); }
    void set_table(const std::string& text) { write(dir_ / "table", text); }
    // PowerShell cannot be started at all (not a program the system can run).
    void break_powershell() { write_program("powershell.exe", "not a program\n"); }
    // PowerShell cannot be started after its `calls`th run.
    void break_powershell_after(int calls) {
        write(dir_ / "break_after", std::to_string(calls));
        write(dir_ / "broken", "not a program\n");
        ::chmod((dir_ / "broken").c_str(), 0755);
    }

    std::vector<std::string> kills() const { return lines(dir_ / "kills"); }
    std::vector<std::string> scripts() const { return lines(dir_ / "scripts"); }
    int powershell_calls() const { return static_cast<int>(lines(dir_ / "calls").size()); }

  private:
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    }
    void write_program(const std::string& name, const std::string& text) {
        const auto file = host::to_native(std::string(R"(C:\windows\System32\)") + name);
        write(file, text);
        ::chmod(file.c_str(), 0755);
    }
    static std::vector<std::string> lines(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    std::filesystem::path dir_;
};

}  // namespace process_doubles
