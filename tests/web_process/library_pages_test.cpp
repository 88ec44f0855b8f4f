// The web process module's release of the loaded objects' pages, run in this process: what it
// lets go of reads back the same, and what the loader wrote stays.

#include "web_process/library_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

// In the executable's read-only data: a block of 256 KiB, so that reading back the pages of
// other read-only data near it (the kernel maps up to 64 KiB around a page read back) leaves its
// middle alone; and in its relocated data, a table of pointers the loader fills in at start and
// then makes read-only.
constexpr std::size_t kBlockSize = 4 * 65536;
struct Block {
    unsigned char bytes[kBlockSize];
};
alignas(65536) constexpr Block kBlock = [] {
    Block block{};
    for (std::size_t i = 0; i < kBlockSize; ++i)
        block.bytes[i] = static_cast<unsigned char>(i % 251 + 1);
    return block;
}();
const unsigned char* const kMiddle = kBlock.bytes + kBlockSize / 2;
constexpr char kText[] = "relocated";
const char* const kRelocated[] = {kText, kText + 5};

unsigned sum(const unsigned char* bytes, std::size_t size) {
    unsigned total = 0;
    for (std::size_t i = 0; i < size; ++i) total += bytes[i];
    return total;
}

// Whether the page holding `at` is mapped into this process right now.
bool mapped(const void* at) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const int pagemap = ::open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    std::uint64_t entry = 0;
    const auto offset =
        static_cast<off_t>(reinterpret_cast<std::uintptr_t>(at) / page * sizeof entry);
    if (::pread(pagemap, &entry, sizeof entry, offset) != static_cast<ssize_t>(sizeof entry))
        ADD_FAILURE() << "cannot read the page map";
    ::close(pagemap);
    return (entry >> 63) != 0;
}

TEST(LibraryPages, CodeAndReadOnlyDataGoAndReadBackTheSame) {
    const unsigned before = sum(kMiddle, 4096);
    ASSERT_TRUE(mapped(kMiddle));

    EXPECT_GT(velmorian_let_go_of_library_pages(), 0);
    EXPECT_FALSE(mapped(kMiddle));
    EXPECT_EQ(sum(kMiddle, 4096), before);
    EXPECT_TRUE(mapped(kMiddle));
    EXPECT_GT(velmorian_let_go_of_library_pages(), 0);  // its own code, let go of, runs again
}

TEST(LibraryPages, WhatTheLoaderWroteStays) {
    ASSERT_TRUE(mapped(kRelocated));
    velmorian_let_go_of_library_pages();
    EXPECT_TRUE(mapped(kRelocated));
    EXPECT_EQ(kRelocated[0], kText);
    EXPECT_EQ(kRelocated[1], kText + 5);
}

}  // namespace
