// The installer built for tests (tovrane-installer-test): the product program
// with one difference, where it fetches. The release server's address, its
// signing key and a certificate authority to trust come from
//   TOVRANE_TEST_RELEASE_URL   https origin of the release server
//   TOVRANE_TEST_RELEASE_KEY   base64 Ed25519 public key of its manifests
//   TOVRANE_TEST_CA_FILE       PEM file of the CA that issued its certificate
// Only this program reads them; the product has no way to trust another
// server, key or CA.
//
// `--run-commands <file>` drives the wizard's commands without a window: each
// line of the file is {"command": name, "args": {...}}, sent through the
// command handler one after another, each answer awaited; after
// start_install or start_uninstall the run waits for that task's last event.
// Answers and events are printed on standard output, one per line:
//   ANSWER <command> ok|error <json>
//   EVENT <name> <json>
// Any other command line runs the installer as the product does, the window
// fetching from the server above when it is set; "--automation" anywhere on
// it also lets WebKitGTK's WebDriver drive the window.
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/env.hpp"
#include "installer/commands.hpp"
#include "installer/entry.hpp"
#include "installer/logging.hpp"
#include "installer/state.hpp"
#include "shell/command.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/task_pool.hpp"

namespace {

std::mutex out_mutex;

void print_line(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nothing when none of the three is set: then the program fetches where the
// product does.
std::optional<installer::InstallOptions> options_from_environment() {
    installer::InstallOptions options;
    bool set = false;
    if (auto url = host::env::get("TOVRANE_TEST_RELEASE_URL"); url && !url->empty()) {
        options.release.base_url = *url;
        set = true;
    }
    if (auto key = host::env::get("TOVRANE_TEST_RELEASE_KEY"); key && !key->empty()) {
        options.release.public_key = *key;
        set = true;
    }
    if (auto ca = host::env::get("TOVRANE_TEST_CA_FILE"); ca && !ca->empty()) {
        const std::string pem = read_text_file(*ca);
        options.release.extra_ca_pem = pem;
        options.components.extra_ca_pem = pem;
        set = true;
    }
    if (!set)
        return std::nullopt;
    return options;
}

// Events go to standard output; the last progress event of a task wakes the run.
class PrintingApp : public shell::AppHandle {
  public:
    bool emit(std::string_view event, std::string payload_json) override {
        print_line("EVENT " + std::string(event) + " " + payload_json);
        const auto payload = nlohmann::json::parse(payload_json, nullptr, false);
        if (payload.is_object() &&
            (payload.value("step", "") == "complete" || payload.value("step", "") == "error")) {
            std::lock_guard lock(mutex_);
            ++finished_;
            changed_.notify_all();
        }
        return true;
    }
    std::optional<std::string> pick_folder(std::string_view) override { return std::nullopt; }
    bool set_window_title(std::string_view, std::string_view) override { return false; }

    std::size_t finished() {
        std::lock_guard lock(mutex_);
        return finished_;
    }
    void wait_finished(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finished_ >= count; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t finished_ = 0;
};

class WaitingResponder : public shell::Responder {
  public:
    void resolve(std::string json_text) override { set(true, std::move(json_text)); }
    void reject(std::string json_text) override { set(false, std::move(json_text)); }
    std::pair<bool, std::string> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return answer_.has_value(); });
        return *answer_;
    }

  private:
    void set(bool ok, std::string text) {
        std::lock_guard lock(mutex_);
        if (!answer_)
            answer_.emplace(ok, std::move(text));
        changed_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::pair<bool, std::string>> answer_;
};

int run_command_file(const std::string& file, const installer::InstallOptions& options) {
    if (const auto failed = installer::init_logging())
        return *failed;
    shell::TaskPool& pool = shell::runtime();
    auto app = std::make_shared<PrintingApp>();
    auto context = installer::make_command_context(pool, installer::make_state(), {}, options);
    const shell::Handler handler = installer::invoke_handler(context);

    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return 2;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const nlohmann::json call = nlohmann::json::parse(line);
        const std::string command = call.at("command");
        auto responder = std::make_shared<WaitingResponder>();
        const std::size_t finished_before = app->finished();
        shell::deliver(handler, shell::Invoke{.command = command,
                                              .args = call.value("args", nlohmann::json()),
                                              .reply = shell::Reply(responder),
                                              .app = app});
        const auto [ok, answer] = responder->wait();
        print_line("ANSWER " + command + (ok ? " ok " : " error ") + answer);
        if (ok && (command == "start_install" || command == "start_uninstall"))
            app->wait_finished(finished_before + 1);
    }
    // The task goes on briefly after its last event (the work folder).
    while (context->background->busy()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    installer::TestEntryOptions test;
    try {
        test.install = options_from_environment();
        if (argc == 3 && std::string_view(argv[1]) == "--run-commands")
            return run_command_file(argv[2], test.install.value_or(installer::InstallOptions{}));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovrane-installer-test: %s\n", e.what());
        return 2;
    }
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation")
            test.allow_automation = true;
    return installer::run_main(std::vector<std::string>(argv, argv + argc), {shell::make_gtk_builder}, test);
}
