#pragma once
// The one process-wide record of the tunnel (VpnState) and the status record that leaves the
// back end. Every status change of the program goes through VpnState::commit.
//
// Lock rule: the state's lock is held only to copy or move fields — never across a wait, never
// while a process is killed, never while publishing (publishing waits for the UI thread, and
// the UI thread takes this lock to answer vpn_status). No other lock is taken under it.

#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "shell/app_handle.h"

namespace vpn {

enum class Phase : std::uint8_t {
    // At start and after every disconnect and every connect's first step; left by a connect.
    Disconnected = 0,
    // Committed by a connect after its first step; left by its outcome, a disconnect or a
    // later connect.
    Connecting = 1,
    // Committed by the connect that brought the tunnel up; left by a disconnect, a later
    // connect, or a session core that ended on its own ("error").
    Connected = 2,
    // A failed connect, or a session core that ended on its own; left by the next connect or
    // disconnect.
    Error = 3,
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

// What runs while the phase is "connected": the cores in start order (Xray first when used)
// and the statistics secret vpn_traffic sends. Dropping it kills the cores.
struct Session {
    CoreProcessList processes;
    std::string controller_secret;
};

// Closed, never sent on: a connect has let go of its cores (see Claimant::let_go).
using LetGoChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

// A connect that holds the state: how a later request wakes it, what that request was about to
// do (see VpnState::overtaken_by), and how that request learns that the connect has let go.
// Whoever stops the cores of a session it took out of the state is kept the same way, as a
// claimant without a wake, until those cores have ended (see VpnState::take_session).
struct Claimant {
    std::function<void()> wake;
    // Closed by VpnState::let_go.
    std::shared_ptr<LetGoChannel> let_go;

  private:
    friend class VpnState;
    std::optional<VpnStatus> overtaken_by;  // guarded by the state's lock
    // From VpnState::engage until VpnState::let_go: the connect writes the core files, holds
    // cores or may start them. Guarded by the state's lock.
    bool engaged = false;
};

enum class CommitOutcome {
    Published,  // the status is the current one now and has been published
    Unchanged,  // it was the current one already: nothing happened
    Refused,    // a later request owns the state, or the phase precondition did not hold
};

struct CommitResult {
    CommitOutcome outcome = CommitOutcome::Refused;
    // For the caller to stop: the session the commit replaced, or the offered one when refused.
    Session released;
};

class VpnState {
  public:
    // Told of every published status after the `vpn://status` event, in commit order, on the
    // committing thread (a runtime worker). Must not commit itself.
    using Listener = std::function<void(shell::AppHandle&, const VpnStatus&)>;

    VpnState() = default;
    explicit VpnState(VpnStatus initial) : current_(std::move(initial)) {}
    VpnState(const VpnState&) = delete;
    VpnState& operator=(const VpnState&) = delete;

    // Registered at start-up, before the state is shared; never removed.
    void add_listener(Listener listener);

    // Copies taken under the lock.
    VpnStatus status() const;
    std::string controller_secret() const;
    std::vector<int> session_pids() const;

    // Takes the state over for a connect (with its claimant) or a disconnect (without):
    // starts a new generation, tells the connect that held the state what `intent` is about to
    // do and wakes it; that connect, if engaged, is kept among those letting go. Returns the
    // new generation.
    std::uint64_t claim(const VpnStatus& intent, std::shared_ptr<Claimant> claimant = nullptr);
    bool is_current(std::uint64_t generation) const;
    // The latest claim's generation (diagnostics and tests).
    std::uint64_t generation() const;

    // The connect holding `generation` is about to write the core files and start cores. From
    // then until it lets go, a request that takes the state over waits for it (stop_session),
    // so nothing it started outlives that request's first step. False, and nothing changes,
    // when a later request owns the state already.
    bool engage(std::uint64_t generation, Claimant& claimant);
    // The connect has stopped every core it started or handed them to the session, and starts
    // no more: it closes its let_go channel and leaves the connects letting go.
    void let_go(Claimant& claimant);
    // The connects overtaken while engaged, and the stoppers of sessions handed out, that have
    // not let go yet.
    std::vector<std::shared_ptr<Claimant>> letting_go() const;
    // What the claim that took the state from `claimant` announced; nullopt while it holds it.
    std::optional<VpnStatus> overtaken_by(const Claimant& claimant) const;

    // The running session, moved out while `generation` is current (empty otherwise). When it
    // holds cores, `stopper` is kept among those letting go until it lets go (once the cores
    // have ended), so that a later request does not answer while they still run.
    Session take_session(std::uint64_t generation, std::shared_ptr<Claimant> stopper = nullptr);

    // The one way a status changes. While `generation` is current (and, with `only_from`, the
    // phase is that one) and `status` differs from the current status, stores it, exchanges
    // the state's session for `session` (which holds something only for "connected") and
    // publishes: `vpn://status` to every window, then the listeners. Commits are published in
    // the order they were made. A replaced session that holds cores has `stopper` kept as
    // take_session does.
    CommitResult commit(shell::AppHandle& app, std::uint64_t generation, VpnStatus status,
                        Session session = {}, std::optional<Phase> only_from = std::nullopt,
                        std::shared_ptr<Claimant> stopper = nullptr);

    // Trusted besides the system store for the subscription download (the development build
    // points it at the development service's CA). Set at start-up, before the state is shared.
    std::filesystem::path extra_ca_file;

  private:
    void publish(shell::AppHandle& app, const VpnStatus& status);
    // Under the lock: `stopper` stops `handed_out`'s cores from now on.
    void keep_stopper(const Session& handed_out, std::shared_ptr<Claimant> stopper);

    mutable std::mutex mutex_;
    VpnStatus current_;
    Session session_;
    // Bumped by every claim: a request changes the state only while its generation is current.
    std::uint64_t generation_ = 0;
    std::shared_ptr<Claimant> claimant_;
    std::vector<std::shared_ptr<Claimant>> letting_go_;
    // Held from a change until it is published, so publications keep the order of the changes.
    // Taken before the state's lock, never by the UI thread.
    std::mutex publishing_;
    std::vector<Listener> listeners_;
};

// Stops everything and publishes "disconnected" (unless it is the status already). Takes the
// state over from a connect that is still running and answers once that connect has stopped the
// cores it started (so quitting right after it leaves none behind). Answers "disconnected", also
// when a later request took the state over before the kill ended (that request's status stays).
// The caller keeps app and state alive until it completes.
asio::awaitable<VpnStatus> disconnect_vpn(shell::AppHandle& app, VpnState& state);
// disconnect_vpn without taking the state over: a connect's own first step, for the
// generation it claimed. Called right after the claim: it waits (at most kLetGoLimit) for the
// connects that were letting go at that moment.
asio::awaitable<void> stop_session(shell::AppHandle& app, VpnState& state,
                                   std::uint64_t generation);

// A claimant for stopping a session's cores (take_session, commit): no wake, a let_go channel.
std::shared_ptr<Claimant> new_stopper(shell::AppHandle& app);
// kill_children, then VpnState::let_go of `stopper`, both on the blocking pool: a request
// waiting for the stopper does not also wait for the caller to be resumed.
asio::awaitable<void> stop_and_let_go(shell::AppHandle& app, VpnState& state, CoreProcessList& list,
                                      std::shared_ptr<Claimant> stopper);

// Stops (SIGTERM, SIGKILL after the grace period) and reaps every process of the list, then
// empties it. Errors are ignored. The stops run on the blocking pool.
asio::awaitable<void> kill_children(shell::AppHandle& app, CoreProcessList& list);
// The same, synchronously, on the calling thread.
void kill_children_now(CoreProcessList& list);

// Sends one line as `vpn://log` to every window (a JSON string, no line end); lines reach the
// page a few at a time, in order with every other event (AppHandle::emit_batched).
void emit_vpn_log(shell::AppHandle& app, std::string_view line);
// Writes one diagnostic line (with its line feed) to the standard error stream.
void log_stderr(std::string_view line);

// Milliseconds since the Unix epoch, 0 when the clock reads earlier.
std::uint64_t now_unix_ms();

}  // namespace vpn
