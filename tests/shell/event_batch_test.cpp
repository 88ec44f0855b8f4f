#include "shell/event_batch.h"

#include <gtest/gtest.h>

#include "shell/bridge.h"

namespace {

// A flood cut into batches: every event is delivered once, in the order sent, and an event sent
// on its own arrives after every batched event sent before it.
TEST(EventBatch, DeliversEveryEventOnceInTheOrderSent) {
    constexpr std::size_t kLimit = 200;
    shell::EventBatch batch(kLimit);
    std::string delivered, expected;
    std::vector<std::size_t> full_batches;
    for (int i = 0; i < 1050; ++i) {
        if (i % 300 == 299) {
            const shell::Payload status(i);
            expected += shell::event_script("vpn://status", status);
            delivered += batch.take_with("vpn://status", status);
            continue;
        }
        const shell::Payload line("[sing-box] line " + std::to_string(i) + " \"quoted\" ✓");
        expected += shell::event_script("vpn://log", line);
        if (batch.add("vpn://log", line)) {
            full_batches.push_back(batch.size());
            delivered += batch.take();
        }
    }
    delivered += batch.take();
    EXPECT_EQ(delivered, expected);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.take(), "");
    // 1050 events, 3 of them on their own, which also took the batches waiting then along.
    ASSERT_FALSE(full_batches.empty());
    for (auto size : full_batches) EXPECT_EQ(size, kLimit);
}

}  // namespace
