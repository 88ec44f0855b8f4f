#include "platform/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <thread>

namespace {

TEST(RunOnThreadWithStack, RunsOnAnotherThreadWithTheRequestedStackAndWaits) {
    constexpr std::size_t kEightMiB = 8 * 1024 * 1024;
    std::size_t stack = 0;
    std::thread::id ran_on;
    const auto result = platform::run_on_thread_with_stack(kEightMiB, [&] {
        ran_on = std::this_thread::get_id();
        pthread_attr_t attr;
        ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    });
    ASSERT_TRUE(result.has_value()) << result.error();
    // Both were written by the thread, so it had ended before the call returned.
    EXPECT_NE(ran_on, std::this_thread::get_id());
    EXPECT_GE(stack, kEightMiB);
}

TEST(RunOnThreadWithStack, AnImpossibleStackIsTheSystemsError) {
    // Smaller than the minimum a thread may have: refused before any thread exists.
    bool ran = false;
    const auto result = platform::run_on_thread_with_stack(16, [&] { ran = true; });
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("os error"), std::string::npos) << result.error();
    EXPECT_FALSE(ran);
}

}  // namespace
