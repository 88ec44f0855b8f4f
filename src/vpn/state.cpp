#include "vpn/state.h"

#include <algorithm>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstdio>

#include "support/blocking.h"

namespace vpn {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

// An overtaken connect lets go within its longest step that does not listen for the take-over
// (a clean-up before a restart: the stop grace and the adapter wait) and its own kill, a stopper
// within the stop grace; should one ever hang, the later request goes on after this long.
constexpr auto kLetGoLimit = std::chrono::seconds(15);

asio::awaitable<void> wait_for_let_go(std::vector<std::shared_ptr<Claimant>> connects) {
    if (connects.empty()) co_return;
    asio::steady_timer limit(co_await asio::this_coro::executor, kLetGoLimit);
    for (auto& connect : connects) {
        if (!connect->let_go) continue;
        auto r = co_await (connect->let_go->async_receive(as_tuple(asio::use_awaitable)) ||
                           limit.async_wait(as_tuple(asio::use_awaitable)));
        if (r.index() == 1) {
            log_stderr("[vpn] cores of an earlier request are still being stopped; going on");
            co_return;
        }
    }
}

}  // namespace

std::string_view phase_text(Phase phase) {
    switch (phase) {
        case Phase::Disconnected:
            return "disconnected";
        case Phase::Connecting:
            return "connecting";
        case Phase::Connected:
            return "connected";
        case Phase::Error:
            return "error";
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

void VpnState::add_listener(Listener listener) { listeners_.push_back(std::move(listener)); }

VpnStatus VpnState::status() const {
    std::lock_guard lock(mutex_);
    return current_;
}

std::string VpnState::controller_secret() const {
    std::lock_guard lock(mutex_);
    return session_.controller_secret;
}

std::vector<int> VpnState::session_pids() const {
    std::lock_guard lock(mutex_);
    std::vector<int> out;
    for (const auto& process : session_.processes) out.push_back(process.pid());
    return out;
}

std::uint64_t VpnState::claim(const VpnStatus& intent, std::shared_ptr<Claimant> claimant) {
    std::shared_ptr<Claimant> previous;
    std::uint64_t generation;
    {
        std::lock_guard lock(mutex_);
        generation = ++generation_;
        previous = std::exchange(claimant_, std::move(claimant));
        if (previous) previous->overtaken_by = intent;
        if (previous && previous->engaged) letting_go_.push_back(previous);
    }
    if (previous && previous->wake) previous->wake();
    return generation;
}

bool VpnState::is_current(std::uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation_ == generation;
}

std::uint64_t VpnState::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

bool VpnState::engage(std::uint64_t generation, Claimant& claimant) {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return false;
    claimant.engaged = true;
    return true;
}

void VpnState::let_go(Claimant& claimant) {
    {
        std::lock_guard lock(mutex_);
        claimant.engaged = false;
        std::erase_if(letting_go_, [&](const auto& c) { return c.get() == &claimant; });
    }
    if (claimant.let_go) claimant.let_go->close();
}

std::vector<std::shared_ptr<Claimant>> VpnState::letting_go() const {
    std::lock_guard lock(mutex_);
    return letting_go_;
}

std::optional<VpnStatus> VpnState::overtaken_by(const Claimant& claimant) const {
    std::lock_guard lock(mutex_);
    return claimant.overtaken_by;
}

void VpnState::keep_stopper(const Session& handed_out, std::shared_ptr<Claimant> stopper) {
    if (!stopper || handed_out.processes.empty()) return;
    stopper->engaged = true;
    letting_go_.push_back(std::move(stopper));
}

Session VpnState::take_session(std::uint64_t generation, std::shared_ptr<Claimant> stopper) {
    std::lock_guard lock(mutex_);
    if (generation_ != generation) return {};
    Session out = std::exchange(session_, Session{});
    keep_stopper(out, std::move(stopper));
    return out;
}

CommitResult VpnState::commit(shell::AppHandle& app, std::uint64_t generation, VpnStatus status,
                              Session session, std::optional<Phase> only_from,
                              std::shared_ptr<Claimant> stopper) {
    std::lock_guard order(publishing_);
    CommitResult result;
    {
        std::lock_guard lock(mutex_);
        if (generation_ != generation || (only_from && current_.phase != *only_from)) {
            result.released = std::move(session);
            return result;
        }
        if (current_ == status) {
            result.outcome = CommitOutcome::Unchanged;
            result.released = std::move(session);
            return result;
        }
        current_ = status;
        result.released = std::exchange(session_, std::move(session));
        keep_stopper(result.released, std::move(stopper));
    }
    result.outcome = CommitOutcome::Published;
    publish(app, status);
    return result;
}

void VpnState::publish(shell::AppHandle& app, const VpnStatus& status) {
    try {
        app.emit("vpn://status", status_payload(status));
    } catch (...) {
        // A status that cannot be sent is skipped; the listeners are still told.
    }
    // The list is complete before the state is shared and never changes afterwards.
    for (auto& listener : listeners_) {
        try {
            listener(app, status);
        } catch (...) {
        }
    }
}

void kill_children_now(CoreProcessList& list) {
    // Every core is asked to end before the first is waited for, so their grace periods overlap.
    for (auto& process : list) (void)process.terminate();
    for (auto& process : list) (void)process.stop();
    list.clear();
}

asio::awaitable<void> kill_children(shell::AppHandle& app, CoreProcessList& list) {
    if (list.empty()) co_return;
    co_await support::run_blocking(app.blocking(), [&list] { kill_children_now(list); });
}

std::shared_ptr<Claimant> new_stopper(shell::AppHandle& app) {
    auto stopper = std::make_shared<Claimant>();
    stopper->let_go = std::make_shared<LetGoChannel>(app.runtime().get_executor(), 0);
    return stopper;
}

asio::awaitable<void> stop_and_let_go(shell::AppHandle& app, VpnState& state, CoreProcessList& list,
                                      std::shared_ptr<Claimant> stopper) {
    if (list.empty()) {
        state.let_go(*stopper);
        co_return;
    }
    co_await support::run_blocking(app.blocking(), [&] {
        kill_children_now(list);
        state.let_go(*stopper);
    });
}

asio::awaitable<VpnStatus> disconnect_vpn(shell::AppHandle& app, VpnState& state) {
    const VpnStatus disconnected;
    co_await stop_session(app, state, state.claim(disconnected));
    co_return disconnected;
}

asio::awaitable<void> stop_session(shell::AppHandle& app, VpnState& state,
                                   std::uint64_t generation) {
    // Those letting go when this request claimed the state: it came after them.
    auto overtaken = state.letting_go();
    auto stopper = new_stopper(app);
    Session running = state.take_session(generation, stopper);
    co_await stop_and_let_go(app, state, running.processes, stopper);
    co_await wait_for_let_go(std::move(overtaken));
    // A later request may have claimed the state during the kill: then its status stands.
    state.commit(app, generation, VpnStatus{});
}

void emit_vpn_log(shell::AppHandle& app, std::string_view line) {
    try {
        // Cores can write thousands of lines a second: they go to the page in batches.
        app.emit_batched("vpn://log", shell::Payload(std::string(line)));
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
