#include "shell/event_batch.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace {

using Delivery = std::pair<std::string, shell::Payload>;

// The events a delivery script hands to the page's listeners, in order: each statement calls
// __deliver(name, payload) or __deliver_all(name, [payloads]) on the bridge.
std::vector<Delivery> delivered_by(const std::string& script) {
    static const std::string prefix = "window.__VELMORIAN__ && window.__VELMORIAN__.";
    std::vector<Delivery> out;
    for (std::size_t at = script.find(prefix); at != std::string::npos;) {
        const auto next = script.find(prefix, at + prefix.size());
        auto statement =
            script.substr(at + prefix.size(),
                          (next == std::string::npos ? script.size() : next) - at - prefix.size());
        const auto open = statement.find('(');
        const auto call = statement.substr(0, open);
        EXPECT_TRUE(statement.ends_with(");")) << statement;
        auto args = shell::Payload::parse(
            "[" + statement.substr(open + 1, statement.size() - open - 3) + "]");
        if (call == "__deliver_all") {
            for (auto& payload : args[1]) out.emplace_back(args[0], payload);
        } else {
            EXPECT_EQ(call, "__deliver");
            out.emplace_back(args[0], args[1]);
        }
        at = next;
    }
    return out;
}

// A flood cut into batches: every event is delivered once, in the order sent, and an event sent
// on its own arrives after every batched event sent before it.
TEST(EventBatch, DeliversEveryEventOnceInTheOrderSent) {
    constexpr std::size_t kLimit = 200;
    shell::EventBatch batch(kLimit);
    std::vector<Delivery> sent, delivered;
    auto deliver = [&](const std::string& script) {
        for (auto& d : delivered_by(script)) delivered.push_back(std::move(d));
    };
    std::vector<std::size_t> full_batches;
    for (int i = 0; i < 1050; ++i) {
        if (i % 300 == 299) {
            sent.emplace_back("vpn://status", shell::Payload(i));
            deliver(batch.take_with("vpn://status", shell::Payload(i)));
            continue;
        }
        // Mostly log lines, now and then another batched event in between.
        std::string event = i % 97 == 0 ? "core://other" : "vpn://log";
        shell::Payload line("[sing-box] line " + std::to_string(i) + " \"quoted\" ); ✓");
        sent.emplace_back(event, line);
        if (batch.add(event, line)) {
            full_batches.push_back(batch.size());
            deliver(batch.take());
        }
    }
    deliver(batch.take());
    EXPECT_EQ(delivered, sent);
    EXPECT_TRUE(batch.empty());
    EXPECT_EQ(batch.take(), "");
    // 1050 events, 3 of them on their own, which also took the batches waiting then along.
    ASSERT_FALSE(full_batches.empty());
    for (auto size : full_batches) EXPECT_EQ(size, kLimit);
}

}  // namespace
