#pragma once
// Drives the wizard commands the way the shell does: each call goes through
// the registered handler and its one answer is awaited.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "installer/commands/commands.hpp"
#include "shell/fake_app.hpp"

namespace test_support {

struct Answer {
    bool ok;
    std::string json;
    friend bool operator==(const Answer&, const Answer&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Answer& a) {
    return os << (a.ok ? "ok " : "error ") << a.json;
}

class CommandHarness {
  public:
    explicit CommandHarness(installer::AppMode mode = {},
                            installer::StateHandle state = installer::make_state(), std::size_t workers = 2)
        : pool(workers), app(std::make_shared<shell::testing::FakeApp>()) {
        auto c = std::make_shared<installer::CommandContext>();
        c->pool = &pool;
        c->state = std::move(state);
        c->mode = mode;
        // A real uninstall here would remove the test's own data and schedule
        // the deletion of the test program; tests that want one set their own.
        c->uninstall_task = [](shell::AppHandle&, bool) {};
        context = c;
        handler = installer::invoke_handler(context);
    }

    // Commands from now on fetch releases with `fetch`.
    void set_fetch(installer::ReleaseFetcher fetch) {
        auto c = std::make_shared<installer::CommandContext>(*context);
        c->fetch_release = std::move(fetch);
        context = c;
        handler = installer::invoke_handler(context);
    }

    // start_uninstall from now on starts `task`.
    void set_uninstall_task(std::function<void(shell::AppHandle&, bool keep_settings)> task) {
        auto c = std::make_shared<installer::CommandContext>(*context);
        c->uninstall_task = std::move(task);
        context = c;
        handler = installer::invoke_handler(context);
    }

    // Starts the call and returns its recorder without waiting.
    std::shared_ptr<shell::testing::RecordingResponder> start(
        std::string name, std::variant<shell::Json, shell::Bytes> args = {}) {
        auto call = shell::testing::make_call(std::move(name), std::move(args), app);
        shell::deliver(handler, std::move(call.invoke));
        return call.responder;
    }

    static Answer answer_of(const shell::testing::RecordingResponder& r) {
        auto a = r.wait();
        if (!a)
            return {false, "<no answer>"};
        return {a->ok, a->json};
    }

    Answer call(std::string name, std::variant<shell::Json, shell::Bytes> args = {}) {
        auto r = start(std::move(name), std::move(args));
        Answer a = answer_of(*r);
        EXPECT_EQ(r->answers().size(), 1u);
        return a;
    }

    installer::StateLock& state() const { return *context->state; }

    shell::TaskPool pool;
    std::shared_ptr<shell::testing::FakeApp> app;
    std::shared_ptr<const installer::CommandContext> context;
    shell::Handler handler;
};

inline Answer ok(std::string json) {
    return {true, std::move(json)};
}
inline Answer err(std::string_view text) {
    return {false, shell::to_json_text(shell::Json(std::string(text)))};
}

}  // namespace test_support
