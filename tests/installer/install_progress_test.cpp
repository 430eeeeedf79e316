/*
 * Checks how install progress turns into "install:progress" events and how non-fatal problems are
 * collected. A fake app keeps what is emitted, so payloads are compared as exact JSON text,
 * including key order and spacing. Step events only go out to the app, while a fatal error must
 * also replace the progress held in the shared state, and do so before its event leaves. Problems
 * go into a list that is emptied when taken, and each one is also written to the log.
 */
#include "installer/install/install_progress.hpp"

#include <gtest/gtest.h>

#include "host/log.hpp"
#include "host/log_capture.hpp"
#include "shell/fake_app.hpp"

namespace installer {
namespace {

using shell::testing::FakeApp;

TEST(InstallProgressEvents, StepRecordIsCompactInDeclarationOrder) {
    FakeApp app;
    emit_install_step(app, "prepare", "Creating install directory...", 2);
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "install:progress");
    // With no error the field is still written, as null, and an empty component list as []. The
    // key download_file is left out altogether when no file is set.
    EXPECT_EQ(events[0].payload,
              R"({"step":"prepare","message":"Creating install directory...","percent":2,"complete":false,)"
              R"("error":null,"installed_components":[]})");
}

TEST(InstallProgressEvents, CompletionAndExtensionRecords) {
    FakeApp app;
    InstallProgress done;
    done.step = "complete";
    done.message = "2 components installed!";
    done.percent = 100;
    done.complete = true;
    done.installed_components = {"cli", "runtime:python"};
    EXPECT_TRUE(emit_install_progress(app, done));

    InstallProgress ext;
    ext.step = "extensions";
    ext.message = "Installing extension: lima-tools...";
    ext.percent = 54;
    ext.download_file = "ext-lima-tools-1.0.0.zip";
    emit_install_progress(app, ext);

    const auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].payload,
              R"({"step":"complete","message":"2 components installed!","percent":100,"complete":true,)"
              R"("error":null,"installed_components":["cli","runtime:python"]})");
    // A set download_file comes last, after installed_components. The 54 percent record leaves its
    // component list unset, so it carries [] and nothing from the completion record sent before
    // it.
    EXPECT_EQ(
        events[1].payload,
        R"({"step":"extensions","message":"Installing extension: lima-tools...","percent":54,)"
        R"("complete":false,"error":null,"installed_components":[],"download_file":"ext-lima-tools-1.0.0.zip"})");
}

// Records, at the moment of each emission, what the state holds.
class StateWatchingApp : public FakeApp {
  public:
    explicit StateWatchingApp(StateLock& state) : state_(state) {}
    bool emit(std::string_view event, std::string payload) override {
        // Copies the progress before passing the event on, so seen[i] is the state as it stood
        // when event i was sent.
        seen.push_back(state_.read()->progress);
        return FakeApp::emit(event, std::move(payload));
    }
    std::vector<InstallProgress> seen;

  private:
    // Held by reference: the state must outlive this app.
    StateLock& state_;
};

TEST(InstallProgressEvents, FatalErrorIsStoredBeforeItIsSent) {
    auto state = make_state();
    // Seeds a component so that a leftover would show: the error has to replace the whole record,
    // not just its step and message. The write guard is a temporary and is gone before the report
    // begins.
    state->write()->progress.installed_components = {"cli"};
    StateWatchingApp app(*state);
    report_install_error(app, *state, "Failed to download gui: boom");

    const InstallProgress expected = install_error_progress("Failed to download gui: boom");
    EXPECT_EQ(expected.step, "error");
    EXPECT_EQ(expected.percent, 0);
    EXPECT_EQ(expected.message, "Failed to download gui: boom");
    EXPECT_EQ(expected.error, "Failed to download gui: boom");
    EXPECT_TRUE(expected.installed_components.empty());
    ASSERT_EQ(app.seen.size(), 1u);
    // Had the event gone out first, this copy would still list "cli" and differ from the expected
    // record.
    EXPECT_EQ(app.seen[0], expected);
    EXPECT_EQ(state->read()->progress, expected);
    EXPECT_EQ(app.events()[0].payload,
              R"({"step":"error","message":"Failed to download gui: boom","percent":0,"complete":false,)"
              R"("error":"Failed to download gui: boom","installed_components":[]})");
}

TEST(InstallProgressEvents, StepEventsLeaveTheStoredProgressAlone) {
    auto state = make_state();
    const InstallProgress before = state->read()->progress;
    FakeApp app;
    emit_install_step(app, "fetch", "Fetching release information...", 7);
    EXPECT_EQ(state->read()->progress, before);
}

TEST(InstallProblems, RecordedInOrderAndEachLoggedOnceAtWarn) {
    host::log::Capture log;
    ProblemList problems;
    record_install_problem(problems, "Module 'alpha' is not in the release");
    record_install_problem(problems, "Desktop shortcut failed: denied");
    EXPECT_EQ(problems.take(), (std::vector<std::string>{"Module 'alpha' is not in the release",
                                                         "Desktop shortcut failed: denied"}));
    // The first take emptied the list, so a second one cannot return the same problems again.
    EXPECT_TRUE(problems.take().empty());
    const auto events = log.events();
    // Counted after both takes: two records give two log entries, and taking adds none.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].level, host::log::Level::Warn);
    EXPECT_EQ(events[0].message, "Module 'alpha' is not in the release");
    EXPECT_EQ(events[1].message, "Desktop shortcut failed: denied");
}

}  // namespace
}  // namespace installer
