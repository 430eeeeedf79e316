// The Python runtime's Windows layout and its interpreter calls under Wine,
// with a small Windows program standing in for the portable interpreter.
#include "installer/install/python_runtime.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "host/fs.hpp"
#include "host/winpath.hpp"
#include "temp_folder.hpp"

namespace {

using installer::PythonRuntimeError;

std::string fake_python() {
    const auto folder = host::winpath::parent(host::fs::current_exe());
    return host::winpath::join(folder.value_or(""), "win32_fake_python.exe");
}

// The interpreter of a base folder: the fake, copied to where the unpacked
// tree keeps python.exe.
void place_interpreter(const std::string& base) {
    const std::string exe = installer::python_exe_path(base);
    host::fs::create_dirs(*host::winpath::parent(exe));
    ASSERT_NO_THROW(host::fs::copy_file(fake_python(), exe));
}

std::wstring read_utf16(const std::string& path) {
    const std::string bytes = host::fs::read_file(path);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / sizeof(wchar_t));
}

TEST(PythonRuntimeWin32, LayoutOfTheTreeAndTheEnvironment) {
    EXPECT_EQ(installer::python_exe_path("C:\\Tovrané\\runtime"),
              "C:\\Tovrané\\runtime\\python-standalone\\python\\python.exe");
    EXPECT_EQ(installer::venv_python_path("C:\\Tovrané\\runtime"),
              "C:\\Tovrané\\runtime\\python-env\\Scripts\\python.exe");
}

TEST(PythonRuntimeWin32, ProbeRunsTheInterpreter) {
    fixtures::TempFolder dir;
    const auto options = installer::default_python_runtime_options();
    const std::string base = dir / "Spiele Tovrané 토브";
    EXPECT_FALSE(installer::probe_python_version(installer::python_exe_path(base), options)) << "missing";
    place_interpreter(base);
    EXPECT_TRUE(installer::probe_python_version(installer::python_exe_path(base), options));
    host::fs::write_file(
        host::winpath::join(*host::winpath::parent(installer::python_exe_path(base)), "broken"), "");
    EXPECT_FALSE(installer::probe_python_version(installer::python_exe_path(base), options)) << "exit code 3";
}

TEST(PythonRuntimeWin32, EnvironmentMadeFromTheUnpackedInterpreter) {
    fixtures::TempFolder dir;
    const auto options = installer::default_python_runtime_options();
    const std::string base = dir / "Spiele Tovrané 토브";
    place_interpreter(base);

    const auto made = installer::bootstrap_python_runtime(base, options);
    ASSERT_TRUE(std::holds_alternative<std::string>(made)) << std::get<PythonRuntimeError>(made).text;
    EXPECT_EQ(std::get<std::string>(made), base + "\\python-env\\Scripts\\python.exe");
    EXPECT_TRUE(host::fs::is_file(std::get<std::string>(made)));
    // The package installer is upgraded by the environment's interpreter.
    EXPECT_EQ(read_utf16(base + "\\python-env\\Scripts\\pip.log"), L"-m pip install --upgrade --quiet pip\n");

    // A working environment is kept as it is, without another upgrade.
    const auto again = installer::bootstrap_python_runtime(base, options);
    ASSERT_TRUE(std::holds_alternative<std::string>(again));
    EXPECT_EQ(read_utf16(base + "\\python-env\\Scripts\\pip.log"), L"-m pip install --upgrade --quiet pip\n");
}

TEST(PythonRuntimeWin32, DamagedEnvironmentIsMadeAgainAndAFailedOneReported) {
    fixtures::TempFolder dir;
    const auto options = installer::default_python_runtime_options();
    const std::string base = dir / "rt";
    place_interpreter(base);
    // An environment without its interpreter: removed whole, made again.
    host::fs::create_dirs(base + "\\python-env\\Lib");
    host::fs::write_file(base + "\\python-env\\Lib\\stale.txt", "x");
    EXPECT_TRUE(installer::prepare_python_runtime(base, options));
    EXPECT_TRUE(host::fs::is_file(base + "\\python-env\\Scripts\\python.exe"));
    EXPECT_FALSE(host::fs::exists(base + "\\python-env\\Lib\\stale.txt"));

    // The interpreter cannot make one: its standard error is the reason.
    host::fs::remove_tree(base + "\\python-env");
    host::fs::write_file(base + "\\python-standalone\\python\\no-venv", "");
    const auto failed = installer::bootstrap_python_runtime(base, options);
    ASSERT_TRUE(std::holds_alternative<PythonRuntimeError>(failed));
    EXPECT_EQ(std::get<PythonRuntimeError>(failed).text, "venv 생성 실패: venv is broken\n");
    EXPECT_FALSE(installer::prepare_python_runtime(base, options));
}

}  // namespace
