/*
 * Runs the download-and-install command on the fake app's runtime and checks its two failure
 * answers: without a url key it gives the argument error text, and with an unparsable url it gives
 * the updater's own failure text and records no exit code.
 */
#include "app/update.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "fakes/recording_app_handle.h"

namespace {

TEST(UpdaterCommand, ReadsUrlAndAnswersTheUpdatersTexts) {
    fakes::RecordingAppHandle app;
    shell::Invocation invocation;
    invocation.command = "download_and_install_update";
    // Blocks on the future until the coroutine finishes, so each call sees the current args.
    auto run = [&] {
        return asio::co_spawn(app.runtime(),
                              app::download_and_install_update_command(app, invocation),
                              asio::use_future)
            .get();
    };
    auto missing = run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `url` for command `download_and_install_update`: command "
              "download_and_install_update missing required key url");
    invocation.args = {{"url", "not a url"}};
    auto bad = run();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("Загрузка не началась: ")) << bad.error();
    EXPECT_TRUE(app.exit_codes.empty());
}

}  // namespace
