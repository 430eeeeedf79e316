/*
 * Sets up a private Python under a base folder in two layers: a standalone interpreter unpacked
 * from a downloaded archive, and a virtual environment created by running that interpreter.
 * bootstrap_python_runtime reuses a layer whose interpreter passes a probe and builds it
 * otherwise, the interpreter first because the environment is made with it. The archive's SHA-256
 * is checked before it is unpacked. Child processes go through run_child, which turns a launch
 * exception into data, and errors travel as PythonRuntimeError text until prepare_python_runtime
 * logs them and returns false.
 */
#include "installer/install/python_runtime.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <vector>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/log.hpp"
#include "host/os_error.hpp"
#include "host/powershell.hpp"
#include "host/process.hpp"
#include "host/python_layout.hpp"
#include "host/text.hpp"
#include "host/winpath.hpp"
#include "product_scripts/python_download.hpp"
#include "updater/crypto.hpp"

namespace installer {
namespace {

using Outcome = std::variant<std::string, PythonRuntimeError>;

// Only the exit code of this run is used; the printed version is not compared with anything here.
constexpr std::string_view kVersionScript =
    "import sys; v=sys.version_info; print(f'{v.major}.{v.minor}.{v.micro}')";
constexpr std::string_view kArchiveName = "_python_download.tar.gz";

PythonRuntimeError fail(std::string text) {
    return PythonRuntimeError{std::move(text)};
}

std::string standalone_dir(std::string_view base) {
    return host::winpath::join(base, "python-standalone");
}

std::string venv_dir(std::string_view base) {
    return host::winpath::join(base, "python-env");
}

// A variable that is set, valid UTF-8 and not empty.
std::optional<std::string> usable_var(std::string_view name) {
    auto value = host::env::get(name);
    // The lossy conversion changes only invalid input, so a difference means the value was not
    // UTF-8. Such a value counts as unset, just like an empty one.
    if (!value || value->empty() || host::text::lossy_utf8(*value) != *value)
        return std::nullopt;
    return value;
}

struct ChildResult {
    bool started = false;
    std::string start_error;
    host::process::Output output;
    // A timed-out run is no success, whatever exit code it left behind.
    bool ok() const { return started && !output.timed_out && output.exit_code == 0; }
    // What a failed run reports: its standard error, or the bound it exceeded.
    std::string failure_text(std::chrono::milliseconds bound) const {
        // Whole seconds, rounded down: a bound of 90500 ms reads as 90 seconds.
        if (output.timed_out)
            return fmt::format("did not finish within {} seconds", bound.count() / 1000);
        return host::text::lossy_utf8(output.err);
    }
};

// The command is taken by value, so the timeout and window setting are changed on a private copy.
// A throw from process::run leaves started false with the reason in start_error; code that reports
// the failure tests started first, since there is no standard error to show then.
ChildResult run_child(host::process::Command command, std::chrono::milliseconds bound) {
    command.timeout = bound;
    command.no_window = true;
    ChildResult result;
    try {
        result.output = host::process::run(command);
        result.started = true;
    } catch (const std::exception& e) {
        result.start_error = e.what();
    }
    return result;
}

host::process::Command interpreter_command(std::string_view interpreter,
                                           std::vector<host::process::Arg> args) {
    host::process::Command command;
    command.program = std::string(interpreter);
    command.args = std::move(args);
    return command;
}

// PowerShell's wildcard layer reads -OutFile as a pattern: "[" and "]" (and
// the escape character itself) must be escaped with a backtick there.
std::string escape_wildcards(std::string_view path) {
    // The path C:\a[1]\x becomes C:\a`[1`]\x; without the backticks [1] would match the single
    // character 1.
    std::string out;
    for (char c : path) {
        if (c == '[' || c == ']' || c == '`')
            out.push_back('`');
        out.push_back(c);
    }
    return out;
}

// Lower-case hexadecimal SHA-256 of the file, read in 8 KiB blocks.
std::variant<std::string, PythonRuntimeError> file_sha256(std::string_view path) {
    std::optional<host::fs::File> file;
    try {
        file.emplace(path, host::fs::File::Mode::Read);
    } catch (const std::exception& e) {
        return fail(fmt::format("파일 열기 실패: {}", e.what()));
    }
    updater::crypto::Sha256 hash;
    try {
        while (true) {
            // An empty block marks the end of the file.
            const std::string block = file->read_some(8192);
            if (block.empty())
                break;
            hash.update(block);
        }
    } catch (const std::exception& e) {
        return fail(fmt::format("파일 읽기 실패: {}", e.what()));
    }
    return updater::crypto::to_hex(hash.finish());
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    return host::text::ascii_iequals(a, b);
}

// Downloads the archive; its path, or the text that ends the routine
// (wrapped by the caller).
std::variant<std::string, PythonRuntimeError> download_archive(std::string_view base, const std::string& url,
                                                               const PythonRuntimeOptions& options) {
    // The archive sits beside the standalone folder, not in it, so the caller has to delete it
    // after unpacking or a failed hash check.
    const std::string archive = host::winpath::join(base, kArchiveName);
    try {
        if (auto parent = host::winpath::parent(archive))
            host::fs::create_dirs(*parent);
    } catch (const std::exception& e) {
        return fail(fmt::format("디렉토리 생성 실패: {}", e.what()));
    }
    const std::string script = host::powershell::fill_template(product_scripts::kPythonDownloadScript,
                                                               {url, escape_wildcards(archive)});
    const ChildResult download = run_child(host::powershell::command(script), options.download_timeout);
    if (!download.started)
        return fail(fmt::format("PowerShell 실행 실패: {}", download.start_error));
    if (!download.ok()) {
        // What a failed download wrote is an error page or a torn archive,
        // never something to keep in the install folder.
        (void)host::fs::remove_if_present(archive);
        return fail(fmt::format("다운로드 실패: {}", download.failure_text(options.download_timeout)));
    }

    std::uint64_t size = 0;
    try {
        // A zero exit code does not prove that a file was written, so the size is read from disk;
        // an exception here is reported as a missing file.
        size = host::fs::file_size(archive);
    } catch (const std::exception&) {
        return fail("다운로드된 파일을 찾을 수 없습니다");
    }
    if (size < kPythonArchiveMinBytes) {
        host::fs::remove_if_present(archive);
        return fail(fmt::format("다운로드된 파일이 너무 작습니다 ({} bytes)", size));
    }
    host::log::info("다운로드 완료: {} ({:.1f} MB)", archive, static_cast<double>(size) / 1048576.0);
    return archive;
}

// Builds the standalone interpreter from scratch: clear the old tree, fetch, verify, unpack,
// probe. The old tree goes first so that new files do not mix with leftovers;
// bootstrap_python_runtime comes here only when its interpreter is absent or fails the probe. The
// path is returned only after the new copy has run once.
Outcome install_interpreter(std::string_view base, const PythonRuntimeOptions& options) {
    const std::string standalone = standalone_dir(base);
    const std::string interpreter = python_exe_path(base);
    host::log::info("포터블 Python {} 다운로드 시작", kPythonVersion);
    host::fs::remove_if_present(standalone, /*tree=*/true);

    std::string url = options.default_url;
    std::string expected = options.default_sha256;
    if (auto override_url = usable_var("TOVRANE_PYTHON_URL")) {
        // URL and hash change together. Keeping the built-in hash would refuse every archive but
        // the built-in one, so a missing override hash stops the routine before any download.
        auto override_sha = usable_var("TOVRANE_PYTHON_SHA256");
        if (!override_sha) {
            return fail(
                "TOVRANE_PYTHON_URL is set without TOVRANE_PYTHON_SHA256: an archive from another address is "
                "only used with its SHA-256");
        }
        url = std::move(*override_url);
        expected = std::move(*override_sha);
    }

    auto downloaded = download_archive(base, url, options);
    if (auto* error = std::get_if<PythonRuntimeError>(&downloaded))
        return fail(fmt::format("Python 다운로드 실패: {}", error->text));
    const std::string archive = std::get<std::string>(downloaded);

    auto digest = file_sha256(archive);
    if (auto* error = std::get_if<PythonRuntimeError>(&digest)) {
        host::fs::remove_if_present(archive);
        return *error;
    }
    const std::string& actual = std::get<std::string>(digest);
    // Trimmed and compared without case because the digest is lower-case, while an override may
    // come in upper case or with a trailing newline. A mismatch deletes the archive before tar
    // sees it.
    if (!equal_ignoring_ascii_case(host::text::trim(expected), actual)) {
        host::fs::remove_if_present(archive);
        return fail(fmt::format("Python archive sha256 mismatch: expected {}, got {}", expected, actual));
    }

    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            host::fs::create_dirs(standalone);
        } catch (const std::exception& e) {
            const auto text = fmt::format("디렉토리 생성 실패: {}", e.what());
            return fail(attempt == 0 ? text : fmt::format("Python 추출 실패: {}", text));
        }
    }
    host::process::Command tar;
    // The full path picks the system's own tar, not another one that PATH might find first.
    tar.program = host::winpath::join(host::winpath::join(host::env::system_root(), "System32"), "tar.exe");
    tar.args = {"-xzf", host::process::Arg::path(archive), "-C", host::process::Arg::path(standalone)};
    const ChildResult unpack = run_child(std::move(tar), options.unpack_timeout);
    if (!unpack.started)
        return fail(
            fmt::format("Python 추출 실패: {}", fmt::format("tar 실행 실패: {}", unpack.start_error)));
    if (!unpack.ok()) {
        return fail(
            fmt::format("Python 추출 실패: {}",
                        fmt::format("tar 추출 실패: {}", unpack.failure_text(options.unpack_timeout))));
    }
    host::fs::remove_if_present(archive);

    // tar can succeed on an archive with another layout, so both the expected path and a real run
    // are checked before success is reported.
    if (!host::fs::is_file(interpreter))
        return fail(fmt::format("포터블 Python 추출 후 실행 파일을 찾을 수 없습니다: {}", interpreter));
    if (!probe_python_version(interpreter, options))
        return fail("다운로드된 포터블 Python이 정상 동작하지 않습니다");
    host::log::info("포터블 Python 설치 완료: {}", interpreter);
    return interpreter;
}

}  // namespace

std::string python_asset_name() {
    return fmt::format("cpython-{}+{}-{}-install_only_stripped.tar.gz", kPythonVersion, kPythonBuildDate,
                       kPythonTarget);
}

PythonRuntimeOptions default_python_runtime_options() {
    PythonRuntimeOptions options;
    // URL and hash describe one archive: a change of version, build date or target needs a new
    // hash as well, or the mismatch check rejects the download.
    options.default_url = fmt::format("{}/python-build-standalone/releases/download/{}/{}",
                                      TOVRANE_PYTHON_DOWNLOAD_ORIGIN, kPythonBuildDate, python_asset_name());
    options.default_sha256 = TOVRANE_PYTHON_ARCHIVE_SHA256;
    return options;
}

std::string python_exe_path(std::string_view base) {
    // tar unpacks into the standalone folder, so the archive must carry a top-level python folder
    // for this path to exist.
    return host::winpath::join(host::winpath::join(standalone_dir(base), "python"),
                               host::python_layout::standalone_interpreter());
}

std::string venv_python_path(std::string_view base) {
    return host::winpath::join(venv_dir(base), host::python_layout::venv_interpreter());
}

bool probe_python_version(std::string_view interpreter, const PythonRuntimeOptions& options) {
    // The file test answers for a missing interpreter without starting a process. A launch
    // failure, a timeout and a nonzero exit all give false as well.
    if (!host::fs::is_file(interpreter))
        return false;
    return run_child(interpreter_command(interpreter, {"-c", std::string(kVersionScript)}),
                     options.probe_timeout)
        .ok();
}

// Returns the environment's interpreter, not the standalone one. Each layer is probed before it is
// built, so a second call on a working base downloads and creates nothing and just runs two
// probes.
std::variant<std::string, PythonRuntimeError> bootstrap_python_runtime(std::string_view base,
                                                                       const PythonRuntimeOptions& options) {
    const std::string interpreter = python_exe_path(base);
    const std::string venv = venv_dir(base);
    const std::string venv_python = venv_python_path(base);

    if (host::fs::is_file(interpreter) && probe_python_version(interpreter, options)) {
        host::log::info("포터블 Python 이미 존재: {}", interpreter);
    } else {
        auto installed = install_interpreter(base, options);
        if (std::holds_alternative<PythonRuntimeError>(installed))
            return installed;
    }

    if (host::fs::is_file(venv_python) && probe_python_version(venv_python, options)) {
        host::log::info("Python venv 이미 유효: {}", venv_python);
        return venv_python;
    }
    host::fs::remove_if_present(venv, /*tree=*/true);
    host::log::info("Python venv 생성 중: {}", venv);
    const ChildResult created =
        run_child(interpreter_command(interpreter, {"-m", "venv", host::process::Arg::path(venv)}),
                  options.venv_timeout);
    if (!created.started)
        return fail(fmt::format("venv 생성 명령 실행 실패: {}", created.start_error));
    if (!created.ok())
        return fail(fmt::format("venv 생성 실패: {}", created.failure_text(options.venv_timeout)));
    // An old pip still works; the upgrade's outcome does not matter.
    run_child(interpreter_command(venv_python, {"-m", "pip", "install", "--upgrade", "--quiet", "pip"}),
              options.venv_timeout);
    // This probe, not the pip result above, decides whether the environment counts as ready.
    if (!probe_python_version(venv_python, options))
        return fail("venv 생성 후 검증 실패");
    host::log::info("Python venv 준비 완료: {}", venv_python);
    return venv_python;
}

// Wraps bootstrap_python_runtime for callers that can go on without Python: its error becomes a
// warning and false. Broken parts are removed first, with a log line of their own. An absent
// interpreter is not treated as broken and goes straight to installation.
bool prepare_python_runtime(std::string_view base, const PythonRuntimeOptions& options) {
    const std::string standalone = standalone_dir(base);
    const std::string interpreter = python_exe_path(base);
    if (host::fs::is_file(interpreter) && !probe_python_version(interpreter, options)) {
        host::log::warn("기존 포터블 Python이 손상됨, 삭제 후 재설치: {}", standalone);
        host::fs::remove_if_present(standalone, /*tree=*/true);
    }
    const std::string venv = venv_dir(base);
    if (host::fs::is_dir(venv)) {
        const std::string venv_python = venv_python_path(base);
        // A folder without its interpreter, such as one left by an interrupted creation, counts as
        // broken too.
        if (!host::fs::is_file(venv_python) || !probe_python_version(venv_python, options)) {
            host::log::warn("기존 Python venv가 손상됨, 삭제 후 재생성: {}", venv);
            host::fs::remove_if_present(venv, /*tree=*/true);
        }
    }
    auto outcome = bootstrap_python_runtime(base, options);
    if (auto* error = std::get_if<PythonRuntimeError>(&outcome)) {
        host::log::warn("Python 환경 설정 실패 (비치명적): {}", error->text);
        return false;
    }
    host::log::info("Python 환경 준비 완료: {}", std::get<std::string>(outcome));
    return true;
}

}  // namespace installer
