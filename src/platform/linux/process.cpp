// Child processes on Linux. posix_spawn cannot set PR_SET_PDEATHSIG in the child, so the child
// is started with vfork + execve: between the two it only makes async-signal-safe system calls
// on data prepared before the vfork (no allocation, no locks).

#include "platform/process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <thread>

#include "platform/environment.h"

namespace platform {
namespace {

std::string os_error_text(int error) {
    return std::error_code(error, std::system_category()).message();
}

ExitStatus exit_status_from(int wait_status) {
    if (WIFEXITED(wait_status)) return {static_cast<std::uint32_t>(WEXITSTATUS(wait_status))};
    if (WIFSIGNALED(wait_status))
        return {0x80000000u | static_cast<std::uint32_t>(WTERMSIG(wait_status))};
    return {0x80000000u};
}

// Everything the child needs, prepared by the parent.
struct ChildPlan {
    const char* path = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    int out_fd = -1;
    int err_fd = -1;
    int fd_limit =
        0;  // RLIMIT_NOFILE's soft limit, for the close loop where close_range is missing
    pid_t parent = 0;
    volatile int failure = 0;  // errno of the step that failed in the child (shared memory)
};

// Runs in the vfork child on the parent's stack; never returns.
[[noreturn]] void child_main(ChildPlan* plan) {
    // Restore default dispositions (the parent may ignore SIGPIPE) and an empty mask (the
    // runtime's worker threads block every signal).
    // The raw system call, because the C library refuses the two real-time signals it keeps for
    // itself, and an ignored disposition of those is inherited across exec as well.
    struct KernelSigaction {
        void* handler;  // SIG_DFL is 0
        unsigned long flags;
        void* restorer;
        std::uint64_t mask;
    } dfl{};
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // The death signal follows the thread that started us; the runtime's threads live as long
    // as the program. If that thread is already gone, the prctl came too late: give up.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        plan->failure = errno;
        ::_exit(127);
    }
    if (::getppid() != plan->parent) ::_exit(127);

    if (plan->out_fd >= 0 && ::dup2(plan->out_fd, STDOUT_FILENO) < 0) {
        plan->failure = errno;
        ::_exit(127);
    }
    if (plan->err_fd >= 0 && ::dup2(plan->err_fd, STDERR_FILENO) < 0) {
        plan->failure = errno;
        ::_exit(127);
    }
    // Only the three standard descriptors go to the core: whatever else is open here (a log file,
    // sockets, a descriptor another thread opened without close-on-exec) stays with us.
    if (::close_range(3, ~0u, 0) != 0) {
        for (int fd = 3; fd < plan->fd_limit; ++fd) ::close(fd);
    }
    ::execve(plan->path, plan->argv, plan->envp);
    plan->failure = errno;
    ::_exit(127);
}

[[gnu::noinline]] pid_t start_child(ChildPlan* plan) {
    pid_t pid = ::vfork();
    if (pid == 0) child_main(plan);
    return pid;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
        return static_cast<int>(fd);
    }
#endif
    (void)pid;
    return -1;
}

}  // namespace

std::optional<ExitStatus> peek_exit_status(const UniqueFd& exit_notifier) {
    if (!exit_notifier) return std::nullopt;
    constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);  // P_PIDFD, Linux 5.4
    siginfo_t info{};
    if (::waitid(kByPidfd, static_cast<id_t>(exit_notifier.get()), &info,
                 WEXITED | WNOWAIT | WNOHANG) != 0 ||
        info.si_pid == 0)
        return std::nullopt;
    if (info.si_code == CLD_EXITED) return ExitStatus{static_cast<std::uint32_t>(info.si_status)};
    return ExitStatus{0x80000000u | static_cast<std::uint32_t>(info.si_status)};
}

bool wait_for_end(const UniqueFd& exit_notifier, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!exit_notifier) {
            if (left.count() <= 0) return false;
            std::this_thread::sleep_until(deadline);
            return false;
        }
        pollfd p{exit_notifier.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

std::string exit_status_text(ExitStatus status) {
    if (status.code & 0x80000000u) return fmt::format("exit code: 0x{:x}", status.code);
    return fmt::format("exit code: {}", status.code);
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const SpawnRequest& request) {
    std::string path = request.executable.string();
    std::vector<std::string> args;
    args.reserve(request.args.size() + 1);
    args.push_back(path);
    for (auto& a : request.args) args.push_back(a);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    UniqueFd out_read, out_write, err_read, err_write;
    if (request.pipe_output) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
        out_read.reset(fds[0]);
        out_write.reset(fds[1]);
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
        err_read.reset(fds[0]);
        err_write.reset(fds[1]);
    }

    ChildPlan plan;
    plan.path = path.c_str();
    plan.argv = argv.data();
    plan.envp = start_environment();
    plan.out_fd = out_write.get();
    plan.err_fd = err_write.get();
    plan.fd_limit = static_cast<int>(std::min<long>(::sysconf(_SC_OPEN_MAX), 1 << 20));
    plan.parent = ::getpid();

    // No handler of ours may run in the child while it shares our memory.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    pid_t pid = start_child(&plan);
    int spawn_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

    if (pid < 0) return std::unexpected(os_error_text(spawn_errno));
    if (plan.failure != 0) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return std::unexpected(os_error_text(plan.failure));
    }

    ChildProcess child;
    child.pid_ = pid;
    child.pidfd_.reset(open_pidfd(pid));
    child.stdout_ = std::move(out_read);
    child.stderr_ = std::move(err_read);
    return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)),
      exit_(std::exchange(other.exit_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (valid()) (void)stop();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
        exit_ = std::exchange(other.exit_, std::nullopt);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (valid()) (void)stop();
}

UniqueFd ChildProcess::exit_notifier() const {
    if (!pidfd_) return {};
    return UniqueFd(::fcntl(pidfd_.get(), F_DUPFD_CLOEXEC, 0));
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
    if (exit_) return exit_;
    if (!valid()) return std::unexpected(std::string("no process"));
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r < 0) return std::unexpected(os_error_text(errno));
    if (r == 0) return std::nullopt;
    exit_ = exit_status_from(status);
    return exit_;
}

std::expected<void, std::string> ChildProcess::terminate() {
    if (exit_ || !valid()) return {};
    if (::kill(pid_, SIGTERM) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<void, std::string> ChildProcess::kill() {
    if (exit_ || !valid()) return {};
    if (::kill(pid_, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
    return {};
}

std::expected<ExitStatus, std::string> ChildProcess::stop() {
    if (exit_) return *exit_;
    if (!valid()) return std::unexpected(std::string("no process"));
    // The pid stays ours until it is reaped below, so neither signal can reach a stranger.
    if (auto asked = terminate(); !asked) return std::unexpected(asked.error());
    if (!wait_for_end(pidfd_, std::chrono::steady_clock::now() + kStopGrace)) (void)kill();
    return wait();
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
    if (exit_) return *exit_;
    if (!valid()) return std::unexpected(std::string("no process"));
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) return std::unexpected(os_error_text(errno));
    exit_ = exit_status_from(status);
    return *exit_;
}

}  // namespace platform
