#include "vpn/sidecar.h"

#include <gtest/gtest.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "fakes/recording_app_handle.h"
#include "support/text.h"
#include "vpn/run_awaitable.h"

namespace {

using testing_support::run_awaitable;
using vpn::StartupSignal;

// 400 pairs of 5 bytes make exactly 2000 bytes, so adding "last" pushes the text past the limit
// and bytes must leave the front. The cut lands on a character start, which is why the result may
// fall a little below 2000.
TEST(OutputTail, KeepsTheLast2000BytesWithoutSplittingACharacter) {
    vpn::OutputTail tail;
    // 3-byte characters: any cut that is not a multiple of 3 from the end would split one.
    std::string line;
    for (int i = 0; i < 400; ++i) line += "ж€";  // 2 + 3 bytes
    vpn::append_output_tail(tail, line);
    vpn::append_output_tail(tail, "last");
    std::string text = tail.copy();
    EXPECT_LE(text.size(), 2000u);
    EXPECT_GE(text.size(), 1997u);
    EXPECT_TRUE(support::is_valid_utf8(text));
    EXPECT_TRUE(text.ends_with("\nlast\n"));
}

// The stream uses CRLF endings and ends with an unterminated "tail" that only finish returns. The
// 4093-byte chunks split multi-byte characters across feeds, and the single whole-stream chunk
// hands the long line over at once. Every piece must stay within kLongestOutputLine and be valid
// UTF-8, and the pieces must rejoin into the original line.
TEST(OutputLineReader, AnOverlongLineComesInBoundedPiecesAndLinesAroundItAreKept) {
    // A core that writes a long stretch without a line feed, read as a pipe hands it over.
    std::string longest;
    while (longest.size() < 300'000) longest += "ж€x";  // 1-3 byte characters, cut anywhere
    const std::string stream = "before\r\n" + longest + "\r\nafter\n" + "tail";
    for (const std::size_t chunk : {std::size_t{8192}, std::size_t{4093}, stream.size()}) {
        vpn::OutputLineReader reader;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < stream.size(); at += chunk)
            reader.feed(std::string_view(stream).substr(at, chunk),
                        [&](std::string line) { lines.push_back(std::move(line)); });
        auto last = reader.finish();
        ASSERT_TRUE(last.has_value());
        EXPECT_EQ(*last, "tail");
        ASSERT_GE(lines.size(), 4u) << chunk;
        EXPECT_EQ(lines.front(), "before");
        EXPECT_EQ(lines.back(), "after");
        std::string joined;
        // Only the pieces between "before" and "after" come from the long line.
        for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
            EXPECT_LE(lines[i].size(), vpn::kLongestOutputLine) << chunk;
            EXPECT_TRUE(support::is_valid_utf8(lines[i])) << chunk << " piece " << i;
            joined += lines[i];
        }
        EXPECT_EQ(joined, longest) << chunk;
    }
}

// Patterns match anywhere in the line regardless of case, and an error pattern outweighs a ready
// pattern in the same line. "panic:" needs its colon, so "PANIC without colon" decides nothing.
// Lines that decide nothing give nullopt.
TEST(StartupDecision, ErrorPatternsWinAndCaseIsIgnored) {
    const std::vector<std::string> ready = {"sing-box started"}, errors = {"fatal", "panic:"};
    struct Case {
        std::string line;
        std::optional<StartupSignal> expected;
    };
    const Case cases[] = {
        {"+0000 INFO sing-box started (0.1s)", StartupSignal{true, {}}},
        {"FATAL[0000] start service", StartupSignal{false, "FATAL[0000] start service"}},
        {"something went Fatally wrong", StartupSignal{false, "something went Fatally wrong"}},
        {"panic: runtime error", StartupSignal{false, "panic: runtime error"}},
        {"FATAL after sing-box started", StartupSignal{false, "FATAL after sing-box started"}},
        {"INFO router: updated", std::nullopt},
        {"PANIC without colon", std::nullopt},
    };
    for (auto& c : cases) {
        auto got = vpn::startup_decision(c.line, ready, errors);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.line;
        if (got) {
            EXPECT_EQ(got->ready, c.expected->ready) << c.line;
            EXPECT_EQ(got->error_line, c.expected->error_line) << c.line;
        }
    }
    EXPECT_FALSE(vpn::startup_decision("FATAL", {}, {}));  // Xray: nothing decides
}

// Permission phrases, matched regardless of case, give the setcap hint even when a port-in-use
// phrase also appears. Port phrases come next. Otherwise the last line is used with CR removed,
// even when it is empty. A blank or whitespace-only tail falls back to the exit code, printed in
// decimal for 2 and in hex for 0xC0000005.
TEST(EarlyExitDiagnosis, FollowsTheTableInOrder) {
    struct Case {
        std::string tail;
        std::uint32_t code;
        std::string expected;
    };
    const std::string admin =
        "Ядру sing-box не хватает права CAP_NET_ADMIN для TUN. Выдайте его командой: sudo setcap "
        "cap_net_admin,cap_net_bind_service=eip /opt/cores/sing-box";
    const Case cases[] = {
        {"open tun: Operation not permitted\n", 1, admin},
        {"ACCESS IS DENIED\n", 1, admin},
        {"run as Administrator\naddress already in use\n", 1, admin},
        {"listen tcp 127.0.0.1:9797: bind: address already in use\n", 1,
         "sing-box: локальный порт занят другим VPN (например HAPP). Закройте другой VPN-клиент и "
         "попробуйте снова."},
        {"Failed to listen on port\n", 1,
         "sing-box: локальный порт занят другим VPN (например HAPP). Закройте другой VPN-клиент и "
         "попробуйте снова."},
        {"first\ndecode config: bad\r\n", 1, "sing-box: decode config: bad"},
        {"only line\n\n", 1, "sing-box: "},  // the last line was empty
        {"", 2, "sing-box завершился сразу (exit code: 2)"},
        {" \n\t\n", 0xC0000005u, "sing-box завершился сразу (exit code: 0xc0000005)"},
    };
    for (auto& c : cases)
        EXPECT_EQ(vpn::early_exit_diagnosis("sing-box", c.tail, {c.code}, "/opt/cores/sing-box"),
                  c.expected)
            << c.tail;
}

// The path is the last shell word of the hint. A plain path stays bare, while spaces, $ or
// backticks wrap it in single quotes, and an embedded quote is written as '\''.
TEST(EarlyExitDiagnosis, TheCapabilityCommandCanBePastedIntoAShell) {
    const std::pair<std::string, std::string> paths[] = {
        {"/home/u/app/binaries/sing-box", "/home/u/app/binaries/sing-box"},
        {"/home/u/My Apps/sing-box", "'/home/u/My Apps/sing-box'"},
        {"/home/o'neil/sing-box", "'/home/o'\\''neil/sing-box'"},
        {"/home/$USER/`x`/sing-box", "'/home/$USER/`x`/sing-box'"},
    };
    for (auto& [path, word] : paths) {
        auto text = vpn::early_exit_diagnosis("sing-box", "operation not permitted\n", {1}, path);
        EXPECT_TRUE(text.ends_with("eip " + word)) << text;
    }
}

// Launches /bin/sh with a script as a core would be launched.
struct Launch {
    // Records the events the launch emits, read back by log_lines.
    fakes::RecordingAppHandle app;
    std::expected<vpn::LaunchedSidecar, vpn::LaunchFailure> result;

    // The launch runs to completion in the constructor, so result holds either the running sidecar
    // or the failure. The default patterns match sing-box's ready line and its fatal or panic
    // lines.
    explicit Launch(const std::string& script,
                    std::vector<std::string> ready = {"sing-box started"},
                    std::vector<std::string> errors = {"FATAL", "panic:"}) {
        result = run_awaitable(app.runtime(),
                               vpn::launch_sidecar(app, "sing-box", "/bin/sh", {"-c", script},
                                                   std::move(ready), std::move(errors)));
    }
    // What the receiving end reports: "ready", the error line, or "closed".
    std::string outcome() {
        auto channel = result->startup;
        return run_awaitable(app.runtime(), [channel]() -> asio::awaitable<std::string> {
            auto [ec, signal] =
                co_await channel->async_receive(asio::experimental::as_tuple(asio::use_awaitable));
            if (ec) co_return "closed";
            co_return signal.ready ? "ready" : signal.error_line;
        }());
    }
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        for (auto& e : app.events_named("vpn://log")) out.push_back(e.payload.get<std::string>());
        return out;
    }
};

// exec sleep keeps the process alive after the ready line, so the launch is not treated as an
// early exit. The forwarded line carries the core name as a prefix.
TEST(LaunchSidecar, ReadyLineSignalsReadyAndIsForwarded) {
    Launch l("echo 'INFO sing-box started (0.1s)'; exec sleep 30");
    ASSERT_TRUE(l.result.has_value()) << l.result.error().text;
    EXPECT_EQ(l.outcome(), "ready");
    EXPECT_EQ(l.log_lines(), std::vector<std::string>{"[sing-box] INFO sing-box started (0.1s)"});
}

// The error line on stderr arrives 0.2 s before the ready line on stdout, and the first decisive
// line settles the outcome.
TEST(LaunchSidecar, FirstDecisiveLineWinsAcrossStreams) {
    Launch l("echo 'FATAL[0000] bad' >&2; sleep 0.2; echo 'sing-box started'; exec sleep 30");
    ASSERT_TRUE(l.result.has_value()) << l.result.error().text;
    EXPECT_EQ(l.outcome(), "FATAL[0000] bad");
}

// Redirecting sleep's output closes both pipes while the process lives, so the streams end with no
// decision and the channel closes.
TEST(LaunchSidecar, StreamsEndingWithoutADecisiveLineCloseTheSignal) {
    Launch l("echo hello; exec sleep 30 >/dev/null 2>&1");
    ASSERT_TRUE(l.result.has_value()) << l.result.error().text;
    EXPECT_EQ(l.outcome(), "closed");
}

// CR is stripped, and each invalid byte becomes one replacement character. The malformed line is
// still forwarded, and the ready line after it is still seen.
TEST(LaunchSidecar, CrLfAndBrokenUtf8LinesAreForwardedAndReadingGoesOn) {
    // A cp1251 system message, then a line the reader must still see.
    Launch l("printf 'one\\r\\n\\317\\356\\344\\n'; echo 'sing-box started'; exec sleep 30");
    ASSERT_TRUE(l.result.has_value()) << l.result.error().text;
    EXPECT_EQ(l.outcome(), "ready");
    auto lines = l.log_lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[sing-box] one");
    EXPECT_EQ(lines[1], "[sing-box] \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(lines[2], "[sing-box] sing-box started");
}

// Each script exits before a decision, so launch_sidecar fails with the diagnosis built from the
// tail. The hint names the launched binary, /bin/sh, and port_taken is set only for the port case.
// A process killed by a signal reports the hex code shown.
TEST(LaunchSidecar, EarlyExitIsDiagnosedFromTheTail) {
    struct Case {
        std::string script;
        std::string expected;
        bool port_taken = false;
    };
    const Case cases[] = {
        {"echo 'open /dev/net/tun: Access is denied'; exit 1",
         "Ядру sing-box не хватает права CAP_NET_ADMIN для TUN. Выдайте его командой: sudo setcap "
         "cap_net_admin,cap_net_bind_service=eip /bin/sh"},
        {"echo 'first' >&2; echo 'decode config: unexpected end' >&2; exit 1",
         "sing-box: decode config: unexpected end"},
        {"echo 'listen tcp 127.0.0.1:9797: bind: address already in use' >&2; exit 1",
         "sing-box: локальный порт занят другим VPN (например HAPP). Закройте другой VPN-клиент и "
         "попробуйте снова.",
         true},
        {"exit 4", "sing-box завершился сразу (exit code: 4)"},
        {"kill -ABRT $$", "sing-box завершился сразу (exit code: 0x80000006)"},
    };
    for (auto& c : cases) {
        Launch l(c.script);
        ASSERT_FALSE(l.result.has_value()) << c.script;
        EXPECT_EQ(l.result.error().text, c.expected);
        EXPECT_EQ(l.result.error().port_taken, c.port_taken) << c.script;
    }
}

// A missing executable fails at start with the core name and the system's error text.
TEST(LaunchSidecar, RefusedStartNamesTheCore) {
    fakes::RecordingAppHandle app;
    auto result = run_awaitable(
        app.runtime(), vpn::launch_sidecar(app, "xray", "/nonexistent/xray", {"-c", "x"}, {}, {}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text, "Запуск xray: No such file or directory");
}

}  // namespace
