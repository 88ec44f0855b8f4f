#include "platform/thread.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/wait.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// The allocator's heaps, as malloc_info lists them.
int heap_count() {
    char* text = nullptr;
    std::size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    malloc_info(0, out);
    std::fclose(out);
    int heaps = 0;
    for (auto at = std::string_view(text, size).find("<heap nr="); at != std::string_view::npos;
         at = std::string_view(text, size).find("<heap nr=", at + 1))
        ++heaps;
    std::free(text);
    return heaps;
}

// Eight threads that allocate at the same time, then the number of heaps as the exit code.
[[noreturn]] void allocate_on_eight_threads(bool shared) {
    if (shared) platform::share_heaps_between_threads();
    std::barrier all_allocated(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            void* block = std::malloc(4096);
            all_allocated.arrive_and_wait();
            std::free(block);
        });
    for (auto& t : threads) t.join();
    std::_Exit(heap_count());
}

TEST(ShareHeapsBetweenThreads, ThreadsThatAllocateTogetherGetNoHeapBeyondTwo) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "AddressSanitizer serves malloc itself: the C library's heaps are not in use";
#endif
    // A fresh process for each case: heaps made by earlier tests would count.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(allocate_on_eight_threads(true), testing::ExitedWithCode(2), "");
    // Without it the threads get heaps of their own (so the check above can fail).
    EXPECT_EXIT(
        allocate_on_eight_threads(false),
        [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) > 2; }, "");
}

}  // namespace
