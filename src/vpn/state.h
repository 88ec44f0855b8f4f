#pragma once
// The one process-wide record of the tunnel and the operations that change or report it.
// Every status change of the program leaves through publish_status.
//
// Lock rule: VpnState::mutex is held only to copy or move fields — never across a wait, never
// while a process is killed, never while publishing (publishing waits for the UI thread, and
// the UI thread takes this lock to answer vpn_status). No other lock is taken under it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "platform/process.h"
#include "shell/app_handle.h"

namespace vpn {

enum class Phase : std::uint8_t {
    Disconnected = 0,  // at start and after every disconnect_vpn; nothing runs
    Connecting = 1,    // set by a connect right after its disconnect step
    Connected = 2,     // committed by the connect that brought the tunnel up
    Error = 3,         // a failed connect, or the session's sing-box ended on its own
};

std::string_view phase_text(Phase phase);

struct VpnStatus {
    Phase phase = Phase::Disconnected;
    std::optional<std::string> server_label;
    // Milliseconds since the Unix epoch (0 when the clock reads earlier). 64 bits carry that
    // for the next half-billion years; the JSON form is the same plain decimal integer.
    std::optional<std::uint64_t> started_at_ms;
    std::optional<std::string> error;

    bool operator==(const VpnStatus&) const = default;
};

// {"phase":…,"server_label":…,"started_at_ms":…,"error":…} — keys in this order, null for
// every absent value.
shell::Payload status_payload(const VpnStatus& status);
// The same record as compact JSON text (command replies).
std::string status_reply_text(const VpnStatus& status);

// A core process handle: dropping it kills the process.
using CoreProcess = platform::ChildProcess;
using CoreProcessList = std::vector<CoreProcess>;

struct VpnState {
    // Redraws the tray for a status: installed by the application host at start-up, before the
    // state is shared; publish_status runs it on the UI thread. Empty: no tray to refresh.
    using TrayRefresh = std::function<void(shell::AppHandle&, const VpnStatus&)>;

    mutable std::mutex mutex;
    VpnStatus current_status;        // the status last committed
    CoreProcessList core_processes;  // the running session's cores, in start order
    // Bumped by every connect and disconnect. A connect commits only while the generation it
    // took is still the current one, so a disconnect, or a later connect, wins over it.
    std::uint64_t generation = 0;
    // Wakes the connect that owns `generation` from its waits; replaced by each new claim.
    std::function<void()> cancel_connect;
    // The committed session's statistics secret (empty when none); vpn_traffic sends it.
    std::string controller_secret;
    TrayRefresh tray_refresh;
    // Trusted besides the system store for the subscription download (the development build
    // points it at the development service's CA). Set at start-up, before the state is shared.
    std::filesystem::path extra_ca_file;

    // A copy of current_status, taken under the lock.
    VpnStatus status() const;
};

// Takes the state over for a connect (with its canceller) or a disconnect (without): bumps
// the generation, wakes the connect that held it, returns the new generation.
std::uint64_t claim_state(VpnState& state, std::function<void()> canceller = {});
bool is_current(const VpnState& state, std::uint64_t generation);

// Emits `vpn://status` to every window, then refreshes the tray on the UI thread. Never fails.
void publish_status(shell::AppHandle& app, VpnState& state, const VpnStatus& status);

// Stops everything and publishes "disconnected" (also when already disconnected). Cancels a
// connect that is still running. The caller keeps app and state alive until it completes.
asio::awaitable<VpnStatus> disconnect_vpn(shell::AppHandle& app, VpnState& state);
// disconnect_vpn without taking the state over: a connect's own first step, run after it
// claimed the state.
asio::awaitable<VpnStatus> stop_session(shell::AppHandle& app, VpnState& state);

// Kills and reaps every process of the list in order, then empties it. Errors are ignored.
// The kills run on the blocking pool.
asio::awaitable<void> kill_children(shell::AppHandle& app, CoreProcessList& list);
// The same, synchronously, on the calling thread.
void kill_children_now(CoreProcessList& list);

// The common exit of a failed connect: stores and publishes "error" with the label and the
// message, logs "[vpn] ERROR: {message}" and returns the failure carrying the message.
std::unexpected<std::string> fail_connect(shell::AppHandle& app, VpnState& state,
                                          const std::optional<std::string>& server_label,
                                          const std::string& message);
// The same, but only while `generation` is still the current one; a superseded connect
// publishes nothing and still returns the failure.
std::unexpected<std::string> fail_connect_if_current(shell::AppHandle& app, VpnState& state,
                                                     std::uint64_t generation,
                                                     const std::optional<std::string>& server_label,
                                                     const std::string& message);

// Sends one line as `vpn://log` to every window (a JSON string, no line end).
void emit_vpn_log(shell::AppHandle& app, std::string_view line);
// Writes one diagnostic line (with its line feed) to the standard error stream.
void log_stderr(std::string_view line);

// Milliseconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t now_unix_ms();

}  // namespace vpn
