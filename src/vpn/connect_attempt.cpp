/*
 * Holds one connect routine's resources: the app, the shared VpnState, the request, the executor,
 * a cancel channel, and the Claimant registered with the state. claim must run first, because it
 * sets the generation that fail's commit is checked against. adopt records each launched core in
 * local_ and outputs_, and superseded and fail stop those cores before they answer. The destructor
 * kills anything left and then lets go of the claim.
 */
#include "vpn/connect_attempt.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace vpn {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

ConnectAttempt::ConnectAttempt(shell::AppHandle& app, std::shared_ptr<VpnState> state,
                               VpnConnectArg request, asio::any_io_executor executor)
    : app_(app),
      state_(std::move(state)),
      request_(std::move(request)),
      executor_(std::move(executor)),
      cancel_(std::make_shared<CancelChannel>(executor_, 1)),
      claimant_(std::make_shared<Claimant>()) {
    // The channel holds one message, so try_send never blocks and a wake sent while another is
    // pending is dropped; repeated wakes collapse into one.
    claimant_->wake = [cancel = cancel_] { cancel->try_send(asio::error_code{}, true); };
    claimant_->let_go = std::make_shared<LetGoChannel>(app_.runtime().get_executor(), 0);
}

ConnectAttempt::~ConnectAttempt() {
    // Every way out of the routine has stopped its cores already; this only makes sure.
    kill_children_now(local_);
    // The claim is released only after the cores are killed, so a request waiting on this attempt
    // never sees its cores still running.
    state_->let_go(*claimant_);
}

void ConnectAttempt::claim(const VpnStatus& connecting) {
    generation_ = state_->claim(connecting, claimant_);
}

asio::awaitable<bool> ConnectAttempt::pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(executor_, duration);
    auto r = co_await (timer.async_wait(as_tuple(asio::use_awaitable)) ||
                       cancel_->async_receive(as_tuple(asio::use_awaitable)));
    // True only when the timer ran out and the generation is still current; a wake on the cancel
    // channel makes it false.
    co_return r.index() == 0 && current();
}

void ConnectAttempt::adopt(LaunchedSidecar& launched, std::string_view name) {
    local_.push_back(std::move(launched.process));
    outputs_.push_back({std::string(name), launched.tail, launched.readers_done});
}

// Precondition: local_ is not empty. adopt keeps local_ and outputs_ the same length, so both lose
// their last entry together.
void ConnectAttempt::drop_last(CoreProcessList& into) {
    into.push_back(std::move(local_.back()));
    local_.pop_back();
    outputs_.pop_back();
}

asio::awaitable<ConnectResult> ConnectAttempt::superseded() {
    co_await kill_children(app_, local_);
    // When the state has no status from the request that took over, the answer is a default
    // VpnStatus.
    co_return state_->overtaken_by(*claimant_).value_or(VpnStatus{});
}

asio::awaitable<ConnectResult> ConnectAttempt::fail(std::string message) {
    co_await kill_children(app_, local_);
    VpnStatus error;
    error.phase = Phase::Error;
    error.server_label = request_.server_label;
    error.error = message;
    auto outcome = state_->commit(app_, generation_, std::move(error)).outcome;
    // A refused commit means the generation went stale, so the attempt answers as overtaken
    // instead of with its error.
    if (outcome == CommitOutcome::Refused) co_return co_await superseded();
    if (outcome == CommitOutcome::Published) emit_vpn_log(app_, "[vpn] ERROR: " + message);
    co_return std::unexpected(std::move(message));
}

}  // namespace vpn
