#include "shell/ui_call.h"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "fakes/recording_app_handle.h"

#if defined(__SANITIZE_ADDRESS__)
// A task that writes into its caller's frame after that call returned shows up only with this.
extern "C" const char* __asan_default_options() { return "detect_stack_use_after_return=1"; }
#endif

namespace {

using Answer = std::expected<void, std::string>;

// A UI thread that never gets to a task in time: run_on_ui keeps the task and reports a timeout;
// the test runs it later, as a busy main loop would.
class LateUi : public fakes::RecordingAppHandle {
  public:
    bool run_on_ui(std::function<void()> fn, std::chrono::milliseconds) override {
        kept.push_back(std::move(fn));
        return false;
    }
    std::vector<std::function<void()>> kept;
};

Answer open_through(shell::AppHandle& app, Answer what_the_ui_says) {
    return shell::call_on_ui<Answer>(
        app, [what_the_ui_says] { return what_the_ui_says; },
        std::unexpected(std::string("the UI thread did not answer")), std::chrono::seconds(10));
}

TEST(CallOnUi, AnswersWhatTheUiThreadComputed) {
    fakes::RecordingAppHandle app;  // runs the task at once
    EXPECT_TRUE(open_through(app, {}).has_value());
    EXPECT_EQ(open_through(app, std::unexpected(std::string("no handler"))).error(), "no handler");
}

TEST(CallOnUi, ATaskRunAfterTheCallerGaveUpWritesIntoItsOwnResult) {
    LateUi app;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(open_through(app, std::unexpected(std::string("late"))).error(),
                  "the UI thread did not answer");
    // The callers' frames are gone; their tasks run now and must not touch them.
    ASSERT_EQ(app.kept.size(), 3u);
    for (auto& task : app.kept) task();
    app.kept.clear();  // and release what they shared
}

}  // namespace
