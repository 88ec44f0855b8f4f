/*
 * Checks parse_traffic_answer on JSON bodies: each counter counts only as a non-negative integer
 * that fits in 64 bits, else it reads 0, and an empty, unparsable or non-object body gives both
 * zeros.
 */
#include "vpn/traffic.h"

#include <gtest/gtest.h>

namespace {

TEST(ParseTrafficAnswer, ReadsOnlyWholeCountersInRange) {
    struct Case {
        const char* body;
        vpn::TrafficCounters expected;
    };
    const Case cases[] = {
        {R"({"uploadTotal":5,"downloadTotal":7,"connections":[]})", {5, 7}},
        {R"({"uploadTotal":1.5,"downloadTotal":7})", {0, 7}},
        {R"({"uploadTotal":-3,"downloadTotal":7})", {0, 7}},
        {R"({"uploadTotal":"5","downloadTotal":18446744073709551615})",
         {0, 18446744073709551615ull}},
        {R"({"uploadTotal":18446744073709551616,"downloadTotal":1e3})", {0, 0}},
        {R"({"downloadTotal":9})", {0, 9}},
        {R"([{"uploadTotal":5}])", {0, 0}},
        {"not json", {0, 0}},
        {"", {0, 0}},
    };
    // The body is streamed as the failure message so that a failing case names itself.
    for (auto& c : cases) EXPECT_EQ(vpn::parse_traffic_answer(c.body), c.expected) << c.body;
}

}  // namespace
