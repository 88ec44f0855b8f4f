#include "shell/engine_environment.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(WithTunable, AddsTheTunableAndKeepsEveryValueAlreadySet) {
    constexpr std::string_view kOurs = "glibc.malloc.mmap_threshold=131072";
    struct Case {
        std::string_view current;
        std::string expected;
    };
    for (const Case& c : {
             Case{"", std::string(kOurs)},
             Case{"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:" + std::string(kOurs)},
             Case{"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536"},
             Case{"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=0",
                  "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=0"},
             // A name that only starts like ours is another tunable.
             Case{"glibc.malloc.mmap_threshold_x=1",
                  "glibc.malloc.mmap_threshold_x=1:" + std::string(kOurs)},
         })
        EXPECT_EQ(shell::with_tunable(c.current, kOurs), c.expected) << c.current;
}

}  // namespace
