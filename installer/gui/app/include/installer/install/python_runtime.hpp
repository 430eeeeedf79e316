#pragma once
// The suite's portable Python runtime: a standalone CPython tree unpacked
// from a release archive (size and SHA-256 checked before it is unpacked) and
// a virtual environment made from it. Failures are single texts; the install
// task only logs them, since a missing runtime does not stop an install.
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

namespace installer {

inline constexpr std::string_view kPythonVersion = "3.12.8";
inline constexpr std::string_view kPythonBuildDate = "20250106";
inline constexpr std::string_view kPythonTarget = "x86_64-pc-windows-msvc";
// Archives this small are error pages or cut downloads, never the runtime.
inline constexpr std::uint64_t kPythonArchiveMinBytes = 1'000'000;

// "cpython-3.12.8+20250106-x86_64-pc-windows-msvc-install_only_stripped.tar.gz"
std::string python_asset_name();

struct PythonRuntimeOptions {
    // The default archive and the SHA-256 it must have: build settings. An
    // empty digest matches no archive, so a build without one never runs a
    // downloaded interpreter unchecked.
    std::string default_url;
    std::string default_sha256;
    // Bounds on the child processes; an exceeded bound fails that step.
    std::chrono::milliseconds probe_timeout{std::chrono::seconds(60)};
    std::chrono::milliseconds venv_timeout{std::chrono::minutes(5)};
    std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
    std::chrono::milliseconds unpack_timeout{std::chrono::minutes(10)};
};

// The product's options: the built-in address and digest.
PythonRuntimeOptions default_python_runtime_options();

// <base>\python-standalone\python\python.exe (bin\python3 on Linux).
std::string python_exe_path(std::string_view base);
// <base>\python-env\Scripts\python.exe (bin\python3 on Linux).
std::string venv_python_path(std::string_view base);

// True only when the interpreter exists and runs the version script with exit
// code 0 within the probe bound; every fault reads as false.
bool probe_python_version(std::string_view interpreter, const PythonRuntimeOptions& options);

struct PythonRuntimeError {
    std::string text;
    const std::string& message() const noexcept { return text; }
};

// Downloads, checks and unpacks the interpreter unless a working one is
// there, then makes the virtual environment unless a working one is there.
// Gives the environment's interpreter.
std::variant<std::string, PythonRuntimeError> bootstrap_python_runtime(std::string_view base,
                                                                       const PythonRuntimeOptions& options);

// The runtime step of the install: removes a damaged interpreter tree or
// environment under `base`, then bootstraps. Logs the outcome; true when the
// runtime is ready (the install then counts "runtime:python").
bool prepare_python_runtime(std::string_view base, const PythonRuntimeOptions& options);

}  // namespace installer
