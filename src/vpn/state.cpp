#include "vpn/state.h"

#include <chrono>
#include <cstdio>

#include "vpn/async.h"

namespace vpn {

std::string_view phase_text(Phase phase) {
    switch (phase) {
        case Phase::Disconnected: return "disconnected";
        case Phase::Connecting: return "connecting";
        case Phase::Connected: return "connected";
        case Phase::Error: return "error";
    }
    return "disconnected";
}

shell::Payload status_payload(const VpnStatus& status) {
    shell::Payload out = shell::Payload::object();
    out["phase"] = std::string(phase_text(status.phase));
    out["server_label"] = status.server_label ? shell::Payload(*status.server_label) : nullptr;
    out["started_at_ms"] = status.started_at_ms ? shell::Payload(*status.started_at_ms) : nullptr;
    out["error"] = status.error ? shell::Payload(*status.error) : nullptr;
    return out;
}

std::string status_reply_text(const VpnStatus& status) {
    // Labels and errors are valid UTF-8 (the page sent them, or we wrote them); replace
    // rather than throw should a stray byte ever slip through.
    return status_payload(status).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

VpnStatus VpnState::status() const {
    std::lock_guard lock(mutex);
    return current_status;
}

std::uint64_t claim_state(VpnState& state, std::function<void()> canceller) {
    std::function<void()> previous;
    std::uint64_t generation;
    {
        std::lock_guard lock(state.mutex);
        generation = ++state.generation;
        previous = std::exchange(state.cancel_connect, std::move(canceller));
    }
    if (previous) previous();
    return generation;
}

bool is_current(const VpnState& state, std::uint64_t generation) {
    std::lock_guard lock(state.mutex);
    return state.generation == generation;
}

void publish_status(shell::AppHandle& app, VpnState& state, const VpnStatus& status) {
    try {
        app.emit("vpn://status", status_payload(status));
    } catch (...) {
        // A status that cannot be sent is skipped; the tray is still refreshed.
    }
    // tray_refresh is installed before the state is shared and never changed afterwards.
    if (!state.tray_refresh) return;
    auto& refresh = state.tray_refresh;
    app.run_on_ui([&app, &refresh, status] {
        try {
            refresh(app, status);
        } catch (...) {
        }
    });
}

void kill_children_now(CoreProcessList& list) {
    for (auto& process : list) {
        if (process.kill()) (void)process.wait();
        (void)process.wait();
    }
    list.clear();
}

asio::awaitable<void> kill_children(shell::AppHandle& app, CoreProcessList& list) {
    if (list.empty()) co_return;
    co_await run_blocking(app, [&list] { kill_children_now(list); });
}

asio::awaitable<VpnStatus> disconnect_vpn(shell::AppHandle& app, VpnState& state) {
    claim_state(state);
    co_return co_await stop_session(app, state);
}

asio::awaitable<VpnStatus> stop_session(shell::AppHandle& app, VpnState& state) {
    CoreProcessList running;
    {
        std::lock_guard lock(state.mutex);
        running = std::move(state.core_processes);
        state.core_processes.clear();
    }
    co_await kill_children(app, running);
    VpnStatus status;
    {
        std::lock_guard lock(state.mutex);
        state.current_status = VpnStatus{};
        state.controller_secret.clear();
        status = state.current_status;
    }
    publish_status(app, state, status);
    co_return status;
}

namespace {

VpnStatus error_status(const std::optional<std::string>& label, const std::string& message) {
    VpnStatus status;
    status.phase = Phase::Error;
    status.server_label = label;
    status.error = message;
    return status;
}

void announce_failure(shell::AppHandle& app, VpnState& state, const VpnStatus& status) {
    publish_status(app, state, status);
    emit_vpn_log(app, "[vpn] ERROR: " + *status.error);
}

}  // namespace

std::unexpected<std::string> fail_connect(shell::AppHandle& app, VpnState& state,
                                          const std::optional<std::string>& server_label,
                                          const std::string& message) {
    VpnStatus status = error_status(server_label, message);
    {
        std::lock_guard lock(state.mutex);
        state.current_status = status;
    }
    announce_failure(app, state, status);
    return std::unexpected(message);
}

std::unexpected<std::string> fail_connect_if_current(shell::AppHandle& app, VpnState& state,
                                                     std::uint64_t generation,
                                                     const std::optional<std::string>& server_label,
                                                     const std::string& message) {
    VpnStatus status = error_status(server_label, message);
    {
        std::lock_guard lock(state.mutex);
        if (state.generation != generation) return std::unexpected(message);
        state.current_status = status;
    }
    announce_failure(app, state, status);
    return std::unexpected(message);
}

void emit_vpn_log(shell::AppHandle& app, std::string_view line) {
    try {
        app.emit("vpn://log", shell::Payload(std::string(line)));
    } catch (...) {
    }
}

void log_stderr(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::uint64_t now_unix_ms() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace vpn
