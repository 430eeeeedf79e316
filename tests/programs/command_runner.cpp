/*
 * Feeds a text file of JSON calls through the installer's command handler, one call at a time, and
 * mirrors answers and events to standard output. Each call gets its own WaitingResponder, on which
 * the reading loop blocks, while a single PrintingApp shared by all calls prints events and counts
 * ended tasks. The loop reads that count before it delivers a call and compares against it
 * afterwards, so a task that ends early is still noticed. The install options come in as an
 * argument; options_from_environment is a separate step that can build them.
 */
#include "command_runner.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <nlohmann/json.hpp>

#include "host/env.hpp"
#include "installer/commands/commands.hpp"
#include "installer/model/logging.hpp"
#include "installer/model/state.hpp"
#include "shell/command.hpp"
#include "shell/task_pool.hpp"

namespace {

std::mutex out_mutex;

// Holds the lock across text, line feed and flush, so lines printed from different threads cannot
// mix, and a reader at the end of a pipe gets each one at once.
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

// Events go to standard output; the last progress event of a task wakes the run.
class PrintingApp : public shell::AppHandle {
  public:
    bool emit(std::string_view event, std::string payload_json) override {
        print_line("EVENT " + std::string(event) + " " + payload_json);
        // With exceptions turned off, malformed text parses to a discarded value that fails
        // is_object() below: the event is printed but not counted.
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
    // Compares the running total instead of waiting for a fresh notification, so a task that ended
    // before this call lets it return at once.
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
    // Keeps the first answer and ignores later ones. Because wait() tests the stored value, an
    // answer given before wait() begins is not lost.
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

}  // namespace

namespace test_programs {

std::optional<installer::InstallOptions> options_from_environment() {
    installer::InstallOptions options;
    // An empty variable counts as unset. Fields whose variable is unset keep the defaults of
    // InstallOptions.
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
        // The carriage return is in the set so that blank lines of a CR LF file are skipped too.
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        const nlohmann::json call = nlohmann::json::parse(line);
        const std::string command = call.at("command");
        auto responder = std::make_shared<WaitingResponder>();
        // Must be read before the delivery: with two tasks ended so far, the wait below is for a
        // total of three, even if the third ends before its answer is printed.
        const std::size_t finished_before = app->finished();
        shell::deliver(handler, shell::Invoke{.command = command,
                                              .args = call.value("args", nlohmann::json()),
                                              .reply = shell::Reply(responder),
                                              .app = app});
        const auto [ok, answer] = responder->wait();
        print_line("ANSWER " + command + (ok ? " ok " : " error ") + answer);
        // An error answer skips the wait, which would otherwise block on a final event that may
        // never come.
        if (ok && (command == "start_install" || command == "start_uninstall"))
            app->wait_finished(finished_before + 1);
    }
    // The task goes on briefly after its last event (the work folder).
    while (context->background->busy()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return 0;
}

}  // namespace test_programs
