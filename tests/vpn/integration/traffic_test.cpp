// vpn_traffic against a silent port, a refusing port and a server that answers an error status.

#include "vpn/traffic.h"

#include <chrono>

#include "vpn/integration/core_fixture.h"
#include "vpn/integration/plain_server.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CoreBench;
using testing_support::PlainServer;
using testing_support::run_awaitable;

using Traffic = CoreBench;

// With nothing listening on the API port, vpn_traffic resolves to the default counters rather than
// failing, and traffic_payload serialises them as zero "up" and "down".
TEST_F(Traffic, NothingListeningGivesZeros) {
    auto counters = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    EXPECT_EQ(counters, vpn::TrafficCounters{});
    EXPECT_EQ(vpn::traffic_payload(counters).dump(), R"({"up":0,"down":0})");
}

// The silent server accepts but never replies. The call must give up on its own limit: no sooner
// than 700 ms, well under 3 s, and still yield zero counters.
TEST_F(Traffic, ServerThatNeverAnswersGivesZerosAfterTheLimit) {
    PlainServer silent(vpn::kClashApiPort, "");
    auto begun = std::chrono::steady_clock::now();
    auto counters = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    auto took = std::chrono::steady_clock::now() - begun;
    EXPECT_EQ(counters, vpn::TrafficCounters{});
    EXPECT_GE(took, 700ms);
    EXPECT_LT(took, 3s) << "the call is bounded";
}

// A 500 status does not stop the body from being parsed. downloadTotal is 18446744073709551615,
// which is 2^64−1, the largest unsigned 64-bit value, and it must come through without overflow.
TEST_F(Traffic, ErrorStatusWithACounterBodyIsStillRead) {
    const std::string body = R"({"uploadTotal":12,"downloadTotal":18446744073709551615})";
    PlainServer server(vpn::kClashApiPort,
                       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    auto counters = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    EXPECT_EQ(counters, (vpn::TrafficCounters{12, 18446744073709551615ull}));
}

}  // namespace
