#include "device/latency.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "device/commands.h"
#include "device/echo_round.h"
#include "fakes/name_server.h"
#include "fakes/net_namespace.h"
#include "fakes/recording_app_handle.h"
#include "platform/thread.h"

namespace {

using device::PingResult;

template <class T>
T run_on(asio::thread_pool& pool, asio::awaitable<T> work) {
    return asio::co_spawn(pool, std::move(work), asio::use_future).get();
}

// A listening TCP socket on a loopback address; connections complete in the kernel's backlog.
struct Listener {
    explicit Listener(int family = AF_INET, int backlog = 64) {
        fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t len = 0;
        if (family == AF_INET) {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            len = sizeof *v4;
        } else {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            len = sizeof *v6;
        }
        ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), len) == 0 &&
             ::listen(fd, backlog) == 0 &&
             ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) == 0;
        port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    ~Listener() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    int fd = -1;
    bool ok = false;
    std::uint16_t port = 0;
};

std::uint16_t closed_port() {
    Listener gone;
    auto port = gone.port;
    gone.close();
    return port;
}

shell::Reply invoke(fakes::RecordingAppHandle& app, bool servers, nlohmann::json args) {
    shell::Invocation invocation;
    invocation.command = servers ? "ping_servers" : "ping_host";
    invocation.args = std::move(args);
    return run_on(app.runtime(), servers ? device::ping_servers_command(app, invocation)
                                         : device::ping_host_command(app, invocation));
}

TEST(Latency, MedianIsTheElementAtHalfTheCount) {
    using V = std::vector<std::uint32_t>;
    EXPECT_EQ(device::median_ms(V{}), std::nullopt);
    EXPECT_EQ(device::median_ms(V{40}), 40u);
    EXPECT_EQ(device::median_ms(V{50, 40}), 50u);  // of two, the larger
    EXPECT_EQ(device::median_ms(V{30, 20, 25}), 25u);
    EXPECT_EQ(device::median_ms(V{4, 1, 3, 2}), 3u);
}

TEST(Latency, AnAttemptAfterATimeOutCountsItsLimitFromThatDeadline) {
    using namespace std::chrono_literals;
    const std::chrono::steady_clock::time_point t0{};
    const auto none = std::chrono::steady_clock::time_point::max();
    struct Case {
        std::chrono::steady_clock::time_point start, previous, expected;
    } cases[] = {
        {t0, none, t0 + 1200ms},                  // the first attempt
        {t0 + 20ms, t0 + 1200ms, t0 + 1220ms},    // after an early answer: from its own start
        {t0 + 1230ms, t0 + 1200ms, t0 + 2400ms},  // started 30 ms late after a time-out
        {t0 + 1200ms, t0 + 1200ms, t0 + 2400ms},
    };
    for (const auto& c : cases)
        EXPECT_EQ(device::next_deadline(c.start, c.previous, 1200ms), c.expected)
            << (c.start - t0).count();
}

TEST(Latency, ArgumentErrorsFailTheCommandBeforeAnyProbe) {
    fakes::RecordingAppHandle app;
    const std::string s = "invalid args `targets` for command `ping_servers`: ";
    struct Case {
        nlohmann::json args;
        std::string error;
    } cases[] = {
        {nlohmann::json::object(), s + "command ping_servers missing required key targets"},
        {{{"targets", "x"}}, s + "invalid type: string \"x\", expected a sequence"},
        {{{"targets", {{{"host", "a"}}}}}, s + "missing field `port`"},
        {{{"targets", {{{"port", 1}}}}}, s + "missing field `host`"},
        {{{"targets", {{{"host", "a"}, {"port", 70000}}}}},
         s + "invalid value: integer `70000`, expected u16"},
        {{{"targets", {{{"host", "a"}, {"port", -1}}}}},
         s + "invalid value: integer `-1`, expected u16"},
        {{{"targets", {{{"host", "a"}, {"port", "1"}}}}},
         s + "invalid type: string \"1\", expected u16"},
        {{{"targets", {{{"host", 5}, {"port", 1}}}}},
         s + "invalid type: integer `5`, expected a string"},
        {{{"targets", {nlohmann::json::array({"a"})}}},
         s + "invalid length 1, expected struct PingArg with 2 elements"},
        {{{"targets", {nlohmann::json::array({"a", 1, 2})}}},
         s + "invalid length 3, expected fewer elements in array"},
        {{{"targets", {5}}}, s + "invalid type: integer `5`, expected struct PingArg"},
        // One bad element fails the whole command, good ones included.
        {{{"targets", {{{"host", "127.0.0.1"}, {"port", 1}}, {{"host", "b"}}}}},
         s + "missing field `port`"},
    };
    for (auto& c : cases) {
        auto reply = invoke(app, true, c.args);
        ASSERT_FALSE(reply) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error) << c.args.dump();
    }
    auto both_missing = invoke(app, false, nlohmann::json::object());
    ASSERT_FALSE(both_missing);
    EXPECT_EQ(
        both_missing.error(),
        "invalid args `host` for command `ping_host`: command ping_host missing required key host");
    auto big_port = invoke(app, false, {{"host", "127.0.0.1"}, {"port", 70000}});
    ASSERT_FALSE(big_port);
    EXPECT_EQ(big_port.error(),
              "invalid args `port` for command `ping_host`: invalid value: integer `70000`, "
              "expected u16");
    auto empty = invoke(app, true, {{"targets", nlohmann::json::array()}});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->dump(), "[]");
}

TEST(Latency, LocalOpenAndClosedPortsAndLoopbackEchoes) {
    fakes::RecordingAppHandle app;
    support::NameResolver names;
    device::ProbeContext ctx{app.runtime(), names};
    Listener open;
    ASSERT_TRUE(open.ok);
    auto closed = closed_port();

    EXPECT_TRUE(run_on(app.runtime(), device::tcp_probe(ctx, "127.0.0.1", open.port)));
    EXPECT_EQ(run_on(app.runtime(), device::tcp_probe(ctx, "127.0.0.1", closed)), std::nullopt);
    // "localhost" comes from the hosts file.
    EXPECT_TRUE(run_on(app.runtime(), device::tcp_probe(ctx, "localhost", open.port)));
    EXPECT_TRUE(run_on(app.runtime(), device::icmp_probe(ctx, "127.0.0.1")));
    EXPECT_TRUE(run_on(app.runtime(), device::icmp_probe(ctx, "localhost")));
    // A closed port still gets the ICMP figure.
    EXPECT_TRUE(run_on(app.runtime(), device::probe_latency(ctx, "127.0.0.1", closed)));

    // Array form and a key naming no field are accepted; the reply keeps the host as given.
    auto reply = invoke(app, true,
                        {{"targets",
                          {nlohmann::json::array({"127.0.0.1", open.port}),
                           {{"host", "127.0.0.1"}, {"port", closed}, {"extra", true}}}}});
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(reply->size(), 2u);
    for (auto& item : *reply) {
        EXPECT_EQ(item["host"], "127.0.0.1");
        EXPECT_TRUE(item["ms"].is_number_unsigned()) << item.dump();
    }
    auto host = invoke(app, false, {{"host", "127.0.0.1"}, {"port", open.port}});
    ASSERT_TRUE(host);
    EXPECT_EQ(host->dump(), R"({"host":"127.0.0.1","ms":)" + (*host)["ms"].dump() + "}");
    EXPECT_EQ(device::to_json(PingResult{"h", std::nullopt}).dump(), R"({"host":"h","ms":null})");
}

TEST(Latency, Ipv6HostHasNoIcmpHalfButIsTimedByTcp) {
    fakes::RecordingAppHandle app;
    support::NameResolver names;
    device::ProbeContext ctx{app.runtime(), names};
    Listener open(AF_INET6);
    if (!open.ok) GTEST_SKIP() << "no IPv6 loopback on this machine";
    EXPECT_EQ(run_on(app.runtime(), device::icmp_probe(ctx, "::1")), std::nullopt);
    EXPECT_TRUE(run_on(app.runtime(), device::tcp_probe(ctx, "::1", open.port)));
    EXPECT_TRUE(run_on(app.runtime(), device::tcp_probe(ctx, "[::1]", open.port)));
    EXPECT_TRUE(run_on(app.runtime(), device::probe_latency(ctx, "::1", open.port)));
}

// Runs `body` on this thread moved into a network namespace where packets to kDroppedAddress
// are dropped; what the body creates (pools and their threads, sockets) is in there too.
template <class Body>
void in_dropping_namespace(Body body) {
    fakes::NetNamespace ns;
    if (!ns.unusable_reason().empty()) GTEST_SKIP() << ns.unusable_reason();
    ASSERT_TRUE(ns.enter());
    body(ns);
    ns.leave();
}

TEST(Latency, DroppedPacketsGiveNullAndFastTargetsComeFirst) {
    in_dropping_namespace([](const fakes::NetNamespace& ns) {
        fakes::RecordingAppHandle app;
        support::NameResolver names;
        device::ProbeContext ctx{app.runtime(), names};
        Listener open;
        ASSERT_TRUE(open.ok);
        EXPECT_EQ(run_on(app.runtime(), device::tcp_probe(ctx, ns.kDroppedAddress, 443)),
                  std::nullopt);
        // The namespace has no route to any name server: resolution fails at once.
        auto reply = invoke(app, true,
                            {{"targets",
                              {{{"host", ns.kDroppedAddress}, {"port", 443}},
                               {{"host", "127.0.0.1"}, {"port", open.port}},
                               {{"host", "no-such-host.invalid"}, {"port", 443}}}}});
        ASSERT_TRUE(reply) << reply.error();
        ASSERT_EQ(reply->size(), 3u);
        std::map<std::string, std::size_t> position;
        for (std::size_t i = 0; i < reply->size(); ++i) position[(*reply)[i]["host"]] = i;
        EXPECT_TRUE((*reply)[position["127.0.0.1"]]["ms"].is_number_unsigned());
        EXPECT_TRUE((*reply)[position["no-such-host.invalid"]]["ms"].is_null());
        // The silent target takes its full time limits and comes last, answered with null.
        EXPECT_EQ((*reply)[2].dump(), R"({"host":"10.77.0.2","ms":null})");
    });
}

// A round's reply goes out before the heap is given back (after a long round that takes the
// allocator milliseconds), and the heap is still given back once the reply has gone.
TEST(Latency, TheHeapIsGivenBackAfterTheReply) {
    using namespace std::chrono_literals;
    fakes::RecordingAppHandle app;
    Listener open;
    ASSERT_TRUE(open.ok);
    const auto before = platform::heap_given_back_count();
    auto reply = invoke(app, true, {{"targets", {{{"host", "127.0.0.1"}, {"port", open.port}}}}});
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->size(), 1u);
    EXPECT_EQ(platform::heap_given_back_count(), before) << "given back before the reply";
    auto until = std::chrono::steady_clock::now() + 30s;
    while (platform::heap_given_back_count() == before && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(10ms);
    EXPECT_GT(platform::heap_given_back_count(), before) << "never given back after the reply";
}

// Keeps every worker of a pool busy: `chains` jobs that each hold a worker for a millisecond
// and post themselves again, so any other job posted meanwhile waits behind about
// chains / workers milliseconds of them. Stops (and waits for the chains) when destroyed.
struct BusyRuntime {
    BusyRuntime(asio::thread_pool& pool, int chains) : pool(pool) {
        for (int i = 0; i < chains; ++i) step();
    }
    ~BusyRuntime() {
        stop = true;
        std::unique_lock lock(mutex);
        idle.wait(lock, [&] { return running == 0; });
    }
    void step() {
        {
            std::lock_guard lock(mutex);
            ++running;
        }
        asio::post(pool, [this] {
            if (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!stop) step();
            std::lock_guard lock(mutex);
            if (--running == 0) idle.notify_all();
        });
    }
    // How long a job posted now waits before it runs.
    std::chrono::milliseconds queue_delay() {
        auto posted = std::chrono::steady_clock::now();
        std::promise<std::chrono::steady_clock::time_point> ran;
        auto when = ran.get_future();
        asio::post(pool, [&ran] { ran.set_value(std::chrono::steady_clock::now()); });
        return std::chrono::duration_cast<std::chrono::milliseconds>(when.get() - posted);
    }
    asio::thread_pool& pool;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
};

// A figure is the network's round trip: the time the runtime takes to get round to a probe's
// answer is not part of it. With the runtime's queue held at a delay far above a loopback round
// trip, both halves still report less than that delay.
TEST(Latency, AFigureLeavesOutTheTimeTheRuntimeTakesToGetToTheAnswer) {
    fakes::RecordingAppHandle app;  // 4 workers
    support::NameResolver names;
    device::ProbeContext ctx{app.runtime(), names};
    Listener open;
    ASSERT_TRUE(open.ok);
    BusyRuntime busy(app.runtime(), 4 * 200);
    auto delay = busy.queue_delay();
    ASSERT_GE(delay, std::chrono::milliseconds(100)) << "the runtime was not kept busy";
    auto limit = static_cast<std::uint32_t>(delay.count() / 2);
    auto tcp = run_on(app.runtime(), device::tcp_probe(ctx, "127.0.0.1", open.port));
    ASSERT_TRUE(tcp);
    EXPECT_LT(*tcp, limit) << "queue delay " << delay.count() << " ms";
    auto icmp = run_on(app.runtime(), device::icmp_probe(ctx, "127.0.0.1"));
    ASSERT_TRUE(icmp);
    EXPECT_LT(*icmp, limit) << "queue delay " << delay.count() << " ms";
}

// TCP connects of this process that wait for the peer's answer (SYN_SENT), asked of each socket
// it holds: the system's table of all sockets is read in pieces and, while other programs open
// and close theirs, can list one socket twice.
int connects_waiting() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        tcp_info info{};
        socklen_t len = sizeof info;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) == 0 &&
            info.tcpi_state == TCP_SYN_SENT)
            ++count;
    }
    return count;
}

// A listener whose accept queue is full drops every further handshake, so connects to it wait
// until their time limit. Its one place is taken by a connection of its own.
struct FullListener : Listener {
    FullListener() : Listener(AF_INET, 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        ok = ok && ::connect(first, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~FullListener() { ::close(first); }
    int first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
};

// The connects a round has waiting for an answer at once are the window's, never more.
TEST(Latency, ConnectsWaitingForAnAnswerStayWithinTheWindow) {
    using namespace std::chrono_literals;
    constexpr std::size_t kWindow = 4;
    fakes::RecordingAppHandle app;
    support::NameResolver names;
    FullListener full;
    ASSERT_TRUE(full.ok);

    device::ProbeContext ctx{app.runtime(), names};
    // Held for longer than a connect may take: only an answer or the time limit frees a place.
    ctx.window = std::make_shared<device::ProbeWindow>(kWindow, std::chrono::hours(1));
    std::vector<device::PingArg> targets(24, device::PingArg{"127.0.0.1", full.port});
    auto round =
        asio::co_spawn(app.runtime(), device::ping_targets(ctx, targets), asio::use_future);
    int most = 0;
    auto until = std::chrono::steady_clock::now() + 20s;
    while (most < static_cast<int>(kWindow) && std::chrono::steady_clock::now() < until)
        most = std::max(most, connects_waiting());
    EXPECT_EQ(most, static_cast<int>(kWindow)) << "the window never filled";
    // However long it is watched, no more wait at once.
    for (int i = 0; i < 300; ++i) most = std::max(most, connects_waiting());
    EXPECT_EQ(most, static_cast<int>(kWindow));
    // Without the listener the waiting connects are refused at their next try, and the rest at
    // once; the round ends, the echoes still giving each target a figure.
    full.close();
    auto results = round.get();
    ASSERT_EQ(results.size(), targets.size());
    for (auto& result : results) EXPECT_TRUE(result.ms) << result.host;
}

// A long round does not start its targets ahead of the window: while the connects of a few
// wait for an answer that never comes, the rest are not all queued for a place (each one queued
// holds its probe's whole state), and the round still ends within the targets' limits.
TEST(Latency, ALongRoundStartsItsTargetsAsTheWindowTakesThemIn) {
    using namespace std::chrono_literals;
    constexpr std::size_t kTargets = 800;
    fakes::RecordingAppHandle app;
    support::NameResolver names;
    FullListener full;
    ASSERT_TRUE(full.ok);

    device::ProbeContext ctx{app.runtime(), names};
    auto window = std::make_shared<device::ProbeWindow>(4, std::chrono::hours(1));
    ctx.window = window;
    std::vector<device::PingArg> targets(kTargets, device::PingArg{"127.0.0.1", full.port});
    auto start = std::chrono::steady_clock::now();
    auto round =
        asio::co_spawn(app.runtime(), device::ping_targets(ctx, targets), asio::use_future);
    std::size_t most = 0;
    while (round.wait_for(0s) != std::future_status::ready)
        most = std::max(most, window->waiting());
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GT(most, 0u) << "no request ever waited: the window was not in the way";
    EXPECT_LE(most, device::kRoundStartAhead + device::kRoundStartBatch);
    auto results = round.get();
    ASSERT_EQ(results.size(), kTargets);
    // The connects all run out of time; the loopback echoes answer.
    for (auto& result : results) EXPECT_TRUE(result.ms) << result.host;
    EXPECT_LT(took, 3600ms + 1200ms)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}

// A connect that gets no answer gives its place back after the window's hold, so a target that
// does not answer keeps the others waiting no longer than that.
TEST(Latency, ATargetThatDoesNotAnswerGivesItsPlaceBackAfterTheHold) {
    fakes::RecordingAppHandle app;
    support::NameResolver names;
    FullListener full;
    Listener open;
    ASSERT_TRUE(full.ok && open.ok);

    device::ProbeContext ctx{app.runtime(), names};
    ctx.window = std::make_shared<device::ProbeWindow>(1, std::chrono::milliseconds(20));
    auto silent = asio::co_spawn(app.runtime(), device::tcp_probe(ctx, "127.0.0.1", full.port),
                                 asio::use_future);
    // The silent one holds the only place first.
    while (connects_waiting() == 0) std::this_thread::yield();
    auto answered = run_on(app.runtime(), device::tcp_probe(ctx, "127.0.0.1", open.port));
    EXPECT_TRUE(answered);
    EXPECT_EQ(silent.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the answering target waited for the silent one's time limit";
    EXPECT_EQ(silent.get(), std::nullopt);
}

// A request that stopped waiting for a place (its deadline came) takes none given back later:
// the place goes to the next request still waiting, and only to it.
TEST(Latency, APlaceGivenBackSkipsRequestsThatStoppedWaiting) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    fakes::RecordingAppHandle app;
    // One place, held until its request ends.
    auto window = std::make_shared<device::ProbeWindow>(1, 1h);
    // Asks for a place until `limit` from now; with one, keeps it until `release` is cancelled.
    auto request = [&](Clock::duration limit, device::ProbeTimer* release,
                       std::promise<void>* entered) {
        auto strand = release ? release->get_executor() : asio::make_strand(app.runtime());
        auto body = [](std::shared_ptr<device::ProbeWindow> window, Clock::time_point deadline,
                       device::ProbeTimer* release,
                       std::promise<void>* entered) -> device::ProbeTask<bool> {
            device::ProbeTimer hold(co_await asio::this_coro::executor);
            auto place = co_await device::ProbeWindow::enter(window, hold, deadline);
            if (entered) entered->set_value();
            if (place && release) {
                std::error_code ignored;
                co_await release->async_wait(asio::redirect_error(device::use_probe_task, ignored));
            }
            co_return place.has_value();
        };
        return asio::co_spawn(strand, body(window, Clock::now() + limit, release, entered),
                              asio::use_future);
    };
    auto cancel = [](device::ProbeTimer& timer) {
        asio::post(timer.get_executor(), [&timer] { timer.cancel(); });
    };
    device::ProbeTimer release_first(asio::make_strand(app.runtime()), Clock::time_point::max());
    device::ProbeTimer release_third(asio::make_strand(app.runtime()), Clock::time_point::max());
    std::promise<void> first_in, third_in;
    auto first = request(1h, &release_first, &first_in);
    first_in.get_future().wait();
    // The second gives up while the first holds the place; the third waits on.
    EXPECT_FALSE(request(50ms, nullptr, nullptr).get());
    auto third = request(10s, &release_third, &third_in);
    cancel(release_first);
    EXPECT_TRUE(first.get());
    auto third_entered = third_in.get_future();
    ASSERT_EQ(third_entered.wait_for(20s), std::future_status::ready);
    // The third holds the one place: a fourth gets none until it is given back.
    EXPECT_FALSE(request(50ms, nullptr, nullptr).get());
    cancel(release_third);
    EXPECT_TRUE(third.get());
    EXPECT_TRUE(request(20s, nullptr, nullptr).get());
}

// A request's limit runs from when it asks for its place in a window, so a round over targets
// that do not answer ends within the targets' own limits however long their requests wait for
// places: three echoes of 1.2 s (3.6 s), the TCP half's two attempts of 1.2 s taking less. Here
// the windows have two places each, held until the request's limit has run out, so most
// requests wait for a place longer than their whole limit. On top of the 3.6 s the check allows
// less than one more request's limit, for the scheduling of a loaded machine.
TEST(Latency, ARoundOfSilentTargetsEndsWithinTheTargetsLimits) {
    using namespace std::chrono_literals;
    in_dropping_namespace([](const fakes::NetNamespace& ns) {
        fakes::RecordingAppHandle app;
        support::NameResolver names;
        device::ProbeContext ctx{app.runtime(), names};
        ctx.window = std::make_shared<device::ProbeWindow>(2, 1h);
        device::EchoRound echoes(app.runtime().get_executor(),
                                 std::make_shared<device::ProbeWindow>(2, 1h));
        ctx.echoes = &echoes;
        std::vector<device::PingArg> targets(12, device::PingArg{ns.kDroppedAddress, 443});
        auto start = std::chrono::steady_clock::now();
        auto results = run_on(app.runtime(), device::ping_targets(ctx, targets));
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_EQ(results.size(), targets.size());
        for (auto& result : results) EXPECT_EQ(result.ms, std::nullopt);
        EXPECT_LT(took, 3600ms + 1200ms)
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    });
}

// Echoes whose time runs out at one moment (a round's silent targets all share their last echo's
// deadline) are ended together: by the time the first of them is back in its probe, none of the
// others is still waiting for its reply. Ended one at a time, each would leave the table only
// when its own probe got round to it. None of them ends before its limit.
TEST(Latency, EchoesThatRunOutOfTimeTogetherEndTogether) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    in_dropping_namespace([](const fakes::NetNamespace& ns) {
        constexpr std::size_t kEchoes = 200;
        constexpr auto kLimit = 2s;
        fakes::RecordingAppHandle app;
        device::EchoRound echoes(app.runtime().get_executor(),
                                 std::make_shared<device::ProbeWindow>(kEchoes, 1h));
        const auto to = asio::ip::make_address_v4(ns.kDroppedAddress);
        // An earlier deadline than any echo's start: every limit counts from it, as in a round.
        const auto start = Clock::now();
        std::atomic<bool> first_back{false};
        std::atomic<std::size_t> still_waiting{kEchoes};
        auto one = [&]() -> device::ProbeTask<Clock::time_point> {
            auto deadline = start;
            auto rtt = co_await echoes.echo(to, kLimit, deadline);
            if (!first_back.exchange(true)) still_waiting = echoes.waiting();
            EXPECT_FALSE(rtt);
            co_return Clock::now();
        };
        std::vector<std::future<Clock::time_point>> ends;
        for (std::size_t i = 0; i < kEchoes; ++i)
            ends.push_back(
                asio::co_spawn(asio::make_strand(app.runtime()), one(), asio::use_future));
        while (echoes.waiting() < kEchoes && !first_back) std::this_thread::yield();
        ASSERT_FALSE(first_back) << "an echo ended before all were sent";
        for (auto& end : ends) EXPECT_GE(end.get(), start + kLimit);
        EXPECT_EQ(still_waiting, 0u);
    });
}

// Name lookups must not hold the pool for blocking work, which also serves the page's HTTP
// requests, the store and the core kill: while every probe of a round waits on a name server
// that does not answer, a job posted to that pool still runs.
TEST(Latency, WaitingOnNamesLeavesThePoolForBlockingWorkFree) {
    using namespace std::chrono_literals;
    constexpr std::size_t kTargets = 24;  // far more than the pool has threads
    // The system resolver would wait half a minute for each name.
    auto skipped = fakes::with_private_name_server("options timeout:30 attempts:1", [&] {
        fakes::NameServer dns(0ms, /*held=*/true);
        ASSERT_TRUE(dns.ok());
        fakes::RecordingAppHandle app;
        Listener open;
        ASSERT_TRUE(open.ok);
        std::vector<device::PingArg> targets;
        for (std::size_t i = 1; i < kTargets; ++i)
            targets.push_back({"n" + std::to_string(i) + ".slow.test", open.port});
        // An international name as the interface's URL parser hands it over.
        const std::string escaped = "%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84";
        targets.push_back({escaped, open.port});
        support::NameResolver names;
        auto round = asio::co_spawn(
            app.runtime(), device::ping_targets({app.runtime(), names}, targets), asio::use_future);

        EXPECT_TRUE(dns.wait_for_names(kTargets, 20s))
            << "only " << dns.names().size() << " names were asked for";
        auto ran = std::make_shared<std::promise<void>>();
        auto done = ran->get_future();
        asio::post(app.blocking(), [ran] { ran->set_value(); });
        EXPECT_EQ(done.wait_for(20s), std::future_status::ready)
            << "the pool for blocking work is held by name lookups";
        EXPECT_EQ(dns.answered(), 0u);
        EXPECT_EQ(dns.names().count("xn--e1afmkfd.xn--p1ai"), 1u);

        dns.release();
        auto results = round.get();
        ASSERT_EQ(results.size(), kTargets);
        for (auto& result : results) EXPECT_TRUE(result.ms) << result.host;
        EXPECT_EQ(std::count_if(results.begin(), results.end(),
                                [&](auto& r) { return r.host == escaped; }),
                  1);  // answered under the host as given
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

}  // namespace

// Hundreds of answers that reach the resolver at once (a name server answering from its cache)
// must all be read: an answer lost to a full socket buffer is asked again only after the
// resolver's retry time (seconds), and a probe's 1.2 s are long over by then.
TEST(Latency, ABurstOfAnswersToManyLookupsLosesNone) {
    using namespace std::chrono_literals;
    constexpr std::size_t kLookups = 500;
    auto skipped = fakes::with_private_name_server("", [&] {
        fakes::NameServer dns(0ms, /*held=*/true);
        ASSERT_TRUE(dns.ok());
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t finished = 0, found = 0;
        support::NameResolver names;
        for (std::size_t i = 0; i < kLookups; ++i)
            names.lookup("n" + std::to_string(i) + ".burst.test", 443,
                         [&](support::Endpoints endpoints) {
                             std::lock_guard lock(mutex);
                             ++finished;
                             found += !endpoints.empty();
                             changed.notify_all();
                         });
        ASSERT_TRUE(dns.wait_for_names(kLookups, 60s));
        dns.release();  // every answer held so far goes out in one burst
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 120s, [&] { return finished == kLookups; }));
        EXPECT_EQ(found, kLookups);
        // An A and an AAAA question per name, each asked once: none had to be asked again.
        EXPECT_EQ(dns.answered(), 2 * kLookups);
    });
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}
