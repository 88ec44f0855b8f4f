/*
 * Caps glibc malloc's arenas, trims free heap on request and counts the trims. Also runs a
 * function on a new pthread with a chosen stack size and blocks until it returns, so the function
 * stays owned by the caller's frame.
 */
#include "platform/thread.h"

#include <malloc.h>
#include <pthread.h>

#include <atomic>
#include <system_error>
#include <utility>

namespace platform {

namespace {

void* thread_entry(void* arg) {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
}

std::string os_error(int code) {
    // The system message is followed by the numeric code, so both show in one text.
    return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

constexpr int kHeaps = 2;

std::atomic<std::size_t> heap_given_back{0};

}  // namespace

// M_ARENA_MAX limits glibc malloc to kHeaps arenas, so extra threads share them.
void share_heaps_between_threads() { mallopt(M_ARENA_MAX, kHeaps); }

void give_free_heap_back() {
    malloc_trim(0);
    // The counter is relaxed because nothing else is ordered by it.
    heap_given_back.fetch_add(1, std::memory_order_relaxed);
}

std::size_t heap_given_back_count() { return heap_given_back.load(std::memory_order_relaxed); }

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> fn) {
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(os_error(rc));
    // If setstacksize fails, for example below the platform minimum, pthread_create is skipped and
    // that code is reported after the attributes are destroyed.
    int rc = pthread_attr_setstacksize(&attr, stack_bytes);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, &fn);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    // fn lives in this frame until the join below.
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace platform
