#pragma once
// One connect request while it runs: the generation it claimed, the channel through which a
// later request wakes it, and the cores it has started but not yet handed to a session. The
// steps of the connect routine (engine start, commit) share it; it lives on the routine's
// coroutine frame and is used from that coroutine only.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "vpn/payload.h"
#include "vpn/sidecar.h"
#include "vpn/state.h"

namespace vpn {

// What the connect routine answers: the status of its own success (or of the request that took
// over), or the failure text it published.
using ConnectResult = std::expected<VpnStatus, std::string>;
// A step of the routine: its product, or the routine's answer when the routine ends there.
template <class T>
using ConnectStep = std::expected<T, ConnectResult>;

// What the watcher of a session core needs from its launch.
struct CoreOutput {
    std::string name;
    std::shared_ptr<OutputTail> tail;
    std::shared_ptr<ReadersDoneChannel> readers_done;
};

class ConnectAttempt {
  public:
    // Woken (sent true) by the claim of a disconnect or a later connect.
    using CancelChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

    ConnectAttempt(shell::AppHandle& app, std::shared_ptr<VpnState> state, VpnConnectArg request,
                   asio::any_io_executor executor);
    // Lets go (VpnState::let_go) once nothing of the routine's is left: the attempt lives on the
    // routine's frame, which goes after the frames of its steps and the launch handles in them.
    ~ConnectAttempt();
    ConnectAttempt(const ConnectAttempt&) = delete;
    ConnectAttempt& operator=(const ConnectAttempt&) = delete;

    // Takes the state over with `connecting` as the announced intent; the generation is kept.
    void claim(const VpnStatus& connecting);
    bool current() const { return state_->is_current(generation_); }
    // Before the first core file is written: see VpnState::engage. False when taken over.
    bool engage() { return state_->engage(generation_, *claimant_); }
    // Waits for the duration unless woken first; false when woken or no longer current.
    asio::awaitable<bool> pause(std::chrono::steady_clock::duration duration);

    // Keeps a started core (and what its watcher will need) with this connect's processes.
    void adopt(LaunchedSidecar& launched, std::string_view name);
    // Gives the most recently adopted core back to the caller (a start that failed).
    void drop_last(CoreProcessList& into);

    // Stops what this connect started, commits "error" with the message (logging
    // "[vpn] ERROR: <message>") and answers the message; when a later request owns the state,
    // answers as superseded() does instead.
    asio::awaitable<ConnectResult> fail(std::string message);
    // Stops what this connect started and answers the status the request that took over
    // announced: "disconnected" for a disconnect, "connecting" with its label for a later
    // connect. Never "connected", so the page can tell it from its own connect's success.
    asio::awaitable<ConnectResult> superseded();

    shell::AppHandle& app() const { return app_; }
    const std::shared_ptr<VpnState>& state() const { return state_; }
    const VpnConnectArg& request() const { return request_; }
    const asio::any_io_executor& executor() const { return executor_; }
    CancelChannel& cancel() const { return *cancel_; }
    std::uint64_t generation() const { return generation_; }
    // The cores started so far and their outputs, index for index.
    CoreProcessList& processes() { return local_; }
    const std::vector<CoreOutput>& outputs() const { return outputs_; }

  private:
    shell::AppHandle& app_;
    std::shared_ptr<VpnState> state_;
    VpnConnectArg request_;
    asio::any_io_executor executor_;
    std::shared_ptr<CancelChannel> cancel_;
    std::shared_ptr<Claimant> claimant_;
    std::uint64_t generation_ = 0;
    CoreProcessList local_;
    std::vector<CoreOutput> outputs_;  // one per entry of local_, in the same order
};

}  // namespace vpn
