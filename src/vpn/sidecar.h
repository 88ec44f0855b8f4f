#pragma once
// Core processes: launch, the two output readers, the shared output tail, the start-up signal
// and the early-exit diagnosis.

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "shell/app_handle.h"
#include "vpn/state.h"

namespace vpn {

// The most recent output of a core, each line followed by a line feed, at most
// kOutputTailBytes bytes, always valid UTF-8.
inline constexpr std::size_t kOutputTailBytes = 2000;
struct OutputTail {
    std::mutex mutex;
    std::string text;
    std::string copy();
};
void append_output_tail(OutputTail& tail, std::string_view line);

// The longest line a core's output is passed on in: a longer stretch without a line feed goes on
// in pieces of at most this many bytes, so a core that writes one does not grow the reader (and
// the log after it) without bound.
inline constexpr std::size_t kLongestOutputLine = 16 * 1024;

// Cuts a core's output stream into lines as its bytes arrive: a line ends at a line feed, which
// goes together with a carriage return right before it; text after the last line feed is a last
// line at the end of the stream. A line that is not valid UTF-8 (a system message in a legacy
// code page, say) is decoded lossily rather than ending the reader, which would leave the core
// writing into a closed pipe. Over-long lines come in pieces cut between characters.
class OutputLineReader {
  public:
    // Takes the next bytes of the stream; calls `line` for each line they complete.
    template <class Fn>
    void feed(std::string_view bytes, Fn&& line) {
        // What is pending already holds no line feed: only the new bytes are searched.
        std::size_t from = pending_.size();
        pending_.append(bytes);
        const std::string_view text(pending_);
        std::size_t start = 0;
        for (;;) {
            const std::size_t lf = text.find('\n', from);
            const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
            while (end - start > kLongestOutputLine) {
                const std::size_t cut = piece_end(text, start);
                line(lossy(text.substr(start, cut - start)));
                start = cut;
            }
            if (lf == std::string_view::npos) break;
            line(decode(text.substr(start, lf - start)));
            start = from = lf + 1;
        }
        pending_.erase(0, start);
    }
    // The stream has ended: the text after its last line feed, if any.
    std::optional<std::string> finish();

  private:
    static std::string decode(std::string_view raw);
    static std::string lossy(std::string_view raw);
    // Where the piece of an over-long line that starts at `start` ends: kLongestOutputLine bytes
    // on, moved back to the start of the character there.
    static std::size_t piece_end(std::string_view text, std::size_t start);
    std::string pending_;
};

// What the first decisive line said: ready, or an error line (as read, not lower-cased).
struct StartupSignal {
    bool ready = false;
    std::string error_line;
};

// Pure decision for one line against lower-cased patterns: error patterns first, then ready.
std::optional<StartupSignal> startup_decision(std::string_view line,
                                              const std::vector<std::string>& ready_patterns,
                                              const std::vector<std::string>& error_patterns);

using StartupChannel =
    asio::experimental::concurrent_channel<void(asio::error_code, StartupSignal)>;

// The sending end of the one-shot start-up signal. Dropped without sending, it closes the
// channel, so the receiver sees "closed".
class StartupSender {
  public:
    explicit StartupSender(std::shared_ptr<StartupChannel> channel)
        : channel_(std::move(channel)) {}
    StartupSender(StartupSender&&) = default;
    StartupSender& operator=(StartupSender&&) = default;
    ~StartupSender();
    void send(StartupSignal signal);

  private:
    std::shared_ptr<StartupChannel> channel_;
    bool sent_ = false;
};

// Shared by both readers; the first decisive line takes the sender out.
struct StartupSlot {
    std::mutex mutex;
    std::optional<StartupSender> sender;
};

void classify_startup_line(std::string_view line, const std::vector<std::string>& ready_patterns,
                           const std::vector<std::string>& error_patterns, StartupSlot& slot);

// Closed when both readers of a launch have ended (nothing is ever sent on it).
using ReadersDoneChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

struct LaunchedSidecar {
    CoreProcess process;
    std::shared_ptr<StartupChannel> startup;  // the receiving end
    std::shared_ptr<OutputTail> tail;
    std::shared_ptr<ReadersDoneChannel> readers_done;
};

// Why a launch gave no running core: the text the user reads, and whether the core said that
// an address it listens on is taken (another program holds the port).
struct LaunchFailure {
    std::string text;
    bool port_taken = false;
};

// Starts a core with piped output, attaches its two readers, waits 900 ms and reports the
// running process, or why it has already ended.
asio::awaitable<std::expected<LaunchedSidecar, LaunchFailure>> launch_sidecar(
    shell::AppHandle& app, std::string name, std::filesystem::path executable,
    std::vector<std::string> args, std::vector<std::string> ready_patterns,
    std::vector<std::string> error_patterns);

// Reads one output stream line by line until it ends (a runtime task per stream).
asio::awaitable<void> pump_sidecar_output(
    shell::AppHandle& app, std::shared_ptr<const std::string> name, platform::UniqueFd stream,
    std::shared_ptr<OutputTail> tail,
    std::shared_ptr<const std::vector<std::string>> ready_patterns,
    std::shared_ptr<const std::vector<std::string>> error_patterns,
    std::shared_ptr<StartupSlot> startup_slot, std::shared_ptr<void> readers_guard);

// The line after the last-but-one line feed of a stored tail, carriage return removed.
std::string last_tail_line(std::string_view tail);
// Whether a core's output says it could not listen because the address is taken.
bool reports_port_taken(std::string_view tail);
// The failure text of a core that ended within the start check (the diagnosis table); a
// missing capability is told with the command that grants it to `executable`.
std::string early_exit_diagnosis(std::string_view name, std::string_view tail,
                                 platform::ExitStatus status,
                                 const std::filesystem::path& executable);
// `text` as one word of a POSIX shell command line: unchanged when it is plain, else in single
// quotes with each apostrophe written '\''.
std::string shell_word(std::string_view text);

enum class StartupOutcome { Ready, ErrorLine, Closed, TimedOut, Cancelled };

}  // namespace vpn
