#pragma once
// Child processes of the engine: started hidden (no terminal of their own), standard output and
// standard error on pipes, standard input and working folder inherited, the environment the user
// started us with (platform/environment.h), and no other descriptor of ours. The handle owns the
// process: destroying it stops the process (SIGTERM, then SIGKILL after kStopGrace) and reaps it,
// and the child is also told to die with us (PR_SET_PDEATHSIG) so a crash of the program takes its
// cores along.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

// How a process ended, in the 32-bit form the engine's diagnoses use: the exit code of a
// normal end, or 0x80000000 | signal number for a death by signal (bit 31 marks an abnormal
// end, as a crash code does on the product's home platform).
struct ExitStatus {
    std::uint32_t code = 0;
    bool operator==(const ExitStatus&) const = default;
};

// "exit code: 1", or "exit code: 0x8000000b" when bit 31 of the code is set.
std::string exit_status_text(ExitStatus status);

// The exit status of the process behind an exit notifier (see ChildProcess::exit_notifier)
// once it has ended, without reaping it; nullopt while it runs or when it cannot be read.
std::optional<ExitStatus> peek_exit_status(const UniqueFd& exit_notifier);

// How long a process asked to end (SIGTERM) gets before it is killed (SIGKILL). A core removes
// the routes and rules it set up only when it ends by itself.
inline constexpr std::chrono::milliseconds kStopGrace{2000};

// Waits until the process behind an exit notifier (a pidfd, for any process) has ended or the
// deadline has passed; true when it ended. Without a notifier it cannot tell and returns false
// at the deadline.
bool wait_for_end(const UniqueFd& exit_notifier, std::chrono::steady_clock::time_point deadline);

struct SpawnRequest {
    std::filesystem::path executable;
    std::vector<std::string> args;  // without argv[0]
    bool pipe_output = true;        // stdout and stderr to pipes; else inherited
};

class ChildProcess {
  public:
    // Starts the process; the failure text is the operating system's error text.
    static std::expected<ChildProcess, std::string> spawn(const SpawnRequest& request);

    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();  // stop()

    bool valid() const { return pid_ > 0; }
    int pid() const { return pid_; }

    // The read ends of the output pipes; each can be taken once (then the handle holds none).
    UniqueFd take_stdout() { return std::move(stdout_); }
    UniqueFd take_stderr() { return std::move(stderr_); }

    // A descriptor that becomes readable when the process ends (a pidfd), duplicated for the
    // caller, or an invalid descriptor when the kernel offers none. It names the process
    // itself, not its pid, so it stays sound after the process was reaped.
    UniqueFd exit_notifier() const;

    // Without waiting: the exit status when the process has ended, nullopt while it runs.
    std::expected<std::optional<ExitStatus>, std::string> try_wait();
    // Asks the process to end (SIGTERM). No-op once it was reaped.
    std::expected<void, std::string> terminate();
    // Ends the process at once (SIGKILL). No-op once it was reaped.
    std::expected<void, std::string> kill();
    // terminate(), up to kStopGrace for the process to end, kill() if it has not, then wait().
    // Blocks the calling thread for at most about kStopGrace.
    std::expected<ExitStatus, std::string> stop();
    // Waits for the end and reaps the process; immediate when the status is already known.
    std::expected<ExitStatus, std::string> wait();

  private:
    int pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd stdout_;
    UniqueFd stderr_;
    std::optional<ExitStatus> exit_;
};

}  // namespace platform
