/*
 * Launches a core process with piped output and runs one reader coroutine per stream. Both readers
 * cut the bytes into lines, append each line to the shared tail, test it against the start-up
 * patterns and forward it to the log. The first decisive line takes the sender out of the shared
 * StartupSlot and sends one signal; if both readers end without one, the last reference to the
 * slot drops the sender, which closes the channel. ReadersGuard, held by both readers, closes
 * readers_done when the last one ends. launch_sidecar waits 900 ms and returns either the running
 * process or a diagnosis built from the tail.
 */
#include "vpn/sidecar.h"

// GCC 12 with optimisation inlines Asio's coroutine-frame allocator (aligned_alloc) and its
// matching deallocator (free behind a class operator delete) and then reports them as a
// mismatched pair; they are not.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <fmt/format.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <cstdio>

#include "platform/async_io.h"
#include "support/text.h"

namespace vpn {
namespace {

// How long a new core must survive before the launch counts as running; an exit within it is
// diagnosed from the tail.
constexpr auto kStartCheck = std::chrono::milliseconds(900);
constexpr std::size_t kReadBuffer = 8192;

// Patterns are lower-cased once per launch, so each line only needs lowering itself before a plain
// substring search.
std::vector<std::string> lowered(const std::vector<std::string>& patterns) {
    std::vector<std::string> out;
    out.reserve(patterns.size());
    for (auto& p : patterns) out.push_back(support::utf8_lower(p));
    return out;
}

bool contains_any(std::string_view text, const std::vector<std::string>& needles) {
    for (auto& n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

// Closes the readers-done channel when the last reader lets go of it.
struct ReadersGuard {
    std::shared_ptr<ReadersDoneChannel> channel;
    // Runs when the last reader drops its shared reference, so a receive waiting on the channel
    // completes once both streams have ended.
    ~ReadersGuard() { channel->close(); }
};

void forward_line(shell::AppHandle& app, const std::string& name, std::string_view line) {
    std::string tagged = fmt::format("[{}] {}", name, line);
    log_stderr(tagged);
    emit_vpn_log(app, tagged);
}

}  // namespace

std::string OutputLineReader::decode(std::string_view raw) {
    // One trailing carriage return is stripped, making CRLF and LF lines come out alike.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    return support::utf8_lossy(raw);
}

// Used for pieces of over-long lines, which keep any carriage return.
std::string OutputLineReader::lossy(std::string_view raw) { return support::utf8_lossy(raw); }

std::size_t OutputLineReader::piece_end(std::string_view text, std::size_t start) {
    // Tries cut = limit, limit−1, limit−2, limit−3 and ends the piece before the first byte whose
    // top bits are not 10. With start 0, limit is 16384; if bytes 16384 and 16383 are continuation
    // bytes and 16382 is not, the piece is bytes 0..16381.
    const std::size_t limit = start + kLongestOutputLine;
    // A character is at most 4 bytes: no more than 3 continuation bytes to step back over.
    for (std::size_t cut = limit; cut > limit - 4; --cut)
        if ((static_cast<unsigned char>(text[cut]) & 0xC0) != 0x80) return cut;
    // Reached only when four bytes in a row are continuation bytes.
    return limit;  // not UTF-8 here: cut anywhere, the lossy decoding marks it
}

std::optional<std::string> OutputLineReader::finish() {
    // Empty when the stream ended right after a line feed.
    if (pending_.empty()) return std::nullopt;
    std::string last = decode(pending_);
    pending_.clear();
    return last;
}

std::string OutputTail::copy() {
    std::lock_guard lock(mutex);
    return text;
}

void append_output_tail(OutputTail& tail, std::string_view line) {
    std::lock_guard lock(tail.mutex);
    tail.text.append(line);
    tail.text.push_back('\n');
    // Over the limit, the oldest bytes go: with 2050 bytes the cut starts at 50, moving to 51 if
    // byte 50 is a continuation byte, so the tail may begin mid-line but never mid-character.
    if (tail.text.size() <= kOutputTailBytes) return;
    std::size_t cut = tail.text.size() - kOutputTailBytes;
    // Move the cut forward past continuation bytes so no character is split.
    while (cut < tail.text.size() && (static_cast<unsigned char>(tail.text[cut]) & 0xC0) == 0x80)
        ++cut;
    tail.text.erase(0, cut);
}

std::optional<StartupSignal> startup_decision(std::string_view line,
                                              const std::vector<std::string>& ready_patterns,
                                              const std::vector<std::string>& error_patterns) {
    std::string lower = support::utf8_lower(line);
    // Errors win: a line matching both lists counts as an error, and error_line keeps the line's
    // original case.
    if (contains_any(lower, error_patterns)) return StartupSignal{false, std::string(line)};
    if (contains_any(lower, ready_patterns)) return StartupSignal{true, {}};
    return std::nullopt;
}

StartupSender::~StartupSender() {
    // Closes only when nothing was sent, so a value already sent is not replaced by "closed".
    if (channel_ && !sent_) channel_->close();
}

void StartupSender::send(StartupSignal signal) {
    if (!channel_ || sent_) return;
    sent_ = true;
    // Capacity one and a single send: this never finds the buffer full. A receiver that is
    // already gone leaves the value in a channel nobody reads, which is the wanted no-op.
    channel_->try_send(asio::error_code{}, std::move(signal));
}

void classify_startup_line(std::string_view line, const std::vector<std::string>& ready_patterns,
                           const std::vector<std::string>& error_patterns, StartupSlot& slot) {
    auto decision = startup_decision(line, ready_patterns, error_patterns);
    if (!decision) return;
    std::optional<StartupSender> sender;
    {
        // Taking the sender under the lock lets only one of the two readers send even when both
        // see a decisive line at once; the send itself happens outside the lock.
        std::lock_guard lock(slot.mutex);
        sender = std::exchange(slot.sender, std::nullopt);
    }
    // Later decisive lines find the slot empty and change nothing.
    if (sender) sender->send(std::move(*decision));
}

std::string last_tail_line(std::string_view tail) {
    if (tail.empty()) return {};
    // The stored tail ends with a line feed; the last line is the text before it.
    std::string_view body = tail;
    // Example: "a\nb\n" becomes body "a\nb", rfind finds index 1, and the result is "b"; a tail
    // without any line feed is returned whole.
    if (body.back() == '\n') body.remove_suffix(1);
    auto start = body.rfind('\n');
    std::string_view line = start == std::string_view::npos ? body : body.substr(start + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return std::string(line);
}

std::string shell_word(std::string_view text) {
    // An empty string is never plain, so it comes out as ''.
    const bool plain =
        !text.empty() &&
        text.find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./+-:@%,=") ==
            std::string_view::npos;
    if (plain) return std::string(text);
    std::string out = "'";
    // Each apostrophe closes the quote, adds an escaped one and reopens: it's becomes 'it'\''s'.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool reports_port_taken(std::string_view tail) {
    // Lower-cased so the lower-case signs match whatever case the core printed.
    std::string lower = support::utf8_lower(tail);
    for (std::string_view sign :
         {"only one usage of each socket", "address already in use", "failed to listen"})
        if (lower.find(sign) != std::string::npos) return true;
    return false;
}

std::string early_exit_diagnosis(std::string_view name, std::string_view tail,
                                 platform::ExitStatus status,
                                 const std::filesystem::path& executable) {
    std::string lower = support::utf8_lower(tail);
    auto has = [&](std::string_view s) { return lower.find(s) != std::string::npos; };
    // The program runs as the user; the TUN adapter needs the capability on the core itself.
    if (has("operation not permitted") || has("access is denied") || has("administrator"))
        return fmt::format(
            "Ядру {} не хватает права CAP_NET_ADMIN для TUN. Выдайте его командой: sudo setcap "
            "cap_net_admin,cap_net_bind_service=eip {}",
            name, shell_word(executable.string()));
    if (reports_port_taken(tail))
        return fmt::format(
            "{}: локальный порт занят другим VPN (например HAPP). Закройте другой VPN-клиент и "
            "попробуйте снова.",
            name);
    // A tail of only whitespace falls through to the exit status text.
    if (!support::trim_unicode_whitespace(tail).empty())
        return fmt::format("{}: {}", name, last_tail_line(tail));
    return fmt::format("{} завершился сразу ({})", name, platform::exit_status_text(status));
}

asio::awaitable<void> pump_sidecar_output(
    shell::AppHandle& app, std::shared_ptr<const std::string> name, platform::UniqueFd stream,
    std::shared_ptr<OutputTail> tail,
    std::shared_ptr<const std::vector<std::string>> ready_patterns,
    std::shared_ptr<const std::vector<std::string>> error_patterns,
    std::shared_ptr<StartupSlot> startup_slot, std::shared_ptr<void> readers_guard) {
    (void)readers_guard;  // held for its lifetime only
    auto executor = co_await asio::this_coro::executor;
    auto pipe = platform::async_stream(executor, std::move(stream));
    std::array<char, kReadBuffer> buffer;
    OutputLineReader lines;

    // The line reaches the tail before it is classified and logged, so a failure diagnosed right
    // after an error signal already finds it in the tail.
    auto deliver = [&](const std::string& line) {
        append_output_tail(*tail, line);
        classify_startup_line(line, *ready_patterns, *error_patterns, *startup_slot);
        forward_line(app, *name, line);
    };

    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(
            asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
        // Bytes are fed before the error check, so data delivered together with end of stream is
        // not lost.
        if (n > 0) lines.feed(std::string_view(buffer.data(), n), deliver);
        if (ec) break;
    }
    // The unterminated text left at the end of the stream is delivered as a last line.
    if (auto last = lines.finish()) deliver(*last);
    // Dropping startup_slot (if last) closes the start-up signal unsent.
}

asio::awaitable<std::expected<LaunchedSidecar, LaunchFailure>> launch_sidecar(
    shell::AppHandle& app, std::string name, std::filesystem::path executable,
    std::vector<std::string> args, std::vector<std::string> ready_patterns,
    std::vector<std::string> error_patterns) {
    auto spawned = platform::ChildProcess::spawn({executable, std::move(args), true});
    if (!spawned)
        co_return std::unexpected(
            LaunchFailure{fmt::format("Запуск {}: {}", name, spawned.error())});

    LaunchedSidecar launched;
    launched.process = std::move(*spawned);
    launched.tail = std::make_shared<OutputTail>();
    // Capacity one, matching the single try_send of StartupSender.
    launched.startup = std::make_shared<StartupChannel>(app.runtime().get_executor(), 1);
    launched.readers_done = std::make_shared<ReadersDoneChannel>(app.runtime().get_executor(), 1);

    auto shared_name = std::make_shared<const std::string>(name);
    auto ready = std::make_shared<const std::vector<std::string>>(lowered(ready_patterns));
    auto errors = std::make_shared<const std::vector<std::string>>(lowered(error_patterns));
    auto slot = std::make_shared<StartupSlot>();
    slot->sender.emplace(launched.startup);
    auto guard = std::make_shared<ReadersGuard>(ReadersGuard{launched.readers_done});

    asio::co_spawn(app.runtime(),
                   pump_sidecar_output(app, shared_name, launched.process.take_stdout(),
                                       launched.tail, ready, errors, slot, guard),
                   asio::detached);
    asio::co_spawn(app.runtime(),
                   pump_sidecar_output(app, shared_name, launched.process.take_stderr(),
                                       launched.tail, ready, errors, slot, guard),
                   asio::detached);
    // Drops this coroutine's references so the two readers hold the only ones; otherwise slot and
    // guard would live until the 900 ms check returns, delaying the "closed" signal and
    // readers_done.
    slot.reset();
    guard.reset();

    asio::steady_timer check(co_await asio::this_coro::executor, kStartCheck);
    co_await check.async_wait(asio::experimental::as_tuple(asio::use_awaitable));

    // An error from try_wait is reported as is; an empty inner value means the core is still
    // running and counts as launched.
    auto ended = launched.process.try_wait();
    if (!ended)
        co_return std::unexpected(
            LaunchFailure{fmt::format("Состояние {}: {}", name, ended.error())});
    if (!ended->has_value()) co_return launched;
    // The handle and the receiving end are dropped on return; the readers run to their end.
    std::string tail = launched.tail->copy();
    // The port flag is taken from the same tail copy as the text, so the two always agree.
    co_return std::unexpected(LaunchFailure{early_exit_diagnosis(name, tail, **ended, executable),
                                            reports_port_taken(tail)});
}

}  // namespace vpn
