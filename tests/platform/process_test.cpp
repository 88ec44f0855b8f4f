#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/environment_probe.h"

namespace {

using platform::ChildProcess;
using platform::ExitStatus;

std::string read_all(platform::UniqueFd fd) {
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fd.get(), buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
}

ChildProcess sh(const std::string& script) {
    auto child = ChildProcess::spawn({"/bin/sh", {"-c", script}, true});
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
    return std::move(*child);
}

bool alive(int pid) {
    // A zombie still answers kill(0); read its state instead.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && line[close + 2] != 'Z';
}

TEST(ChildProcess, PipesBothStreamsAndReportsTheExitCode) {
    auto child = sh("echo out; echo err >&2; exit 3");
    EXPECT_EQ(read_all(child.take_stdout()), "out\n");
    EXPECT_EQ(read_all(child.take_stderr()), "err\n");
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 3u);
    EXPECT_EQ(platform::exit_status_text(*status), "exit code: 3");
}

TEST(ChildProcess, DeathBySignalSetsBit31AndReadsAsHex) {
    auto child = sh("kill -SEGV $$");
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0x80000000u | SIGSEGV);
    EXPECT_EQ(platform::exit_status_text(*status), "exit code: 0x8000000b");
    EXPECT_EQ(platform::exit_status_text(ExitStatus{0xC0000005u}), "exit code: 0xc0000005");
    EXPECT_EQ(platform::exit_status_text(ExitStatus{0x7fffffffu}), "exit code: 2147483647");
}

TEST(ChildProcess, MissingExecutableFailsWithTheSystemText) {
    auto child = ChildProcess::spawn({"/nonexistent/core", {}, true});
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error(), "No such file or directory");
}

TEST(ChildProcess, DroppingTheHandleKillsAndReapsTheProcess) {
    int pid;
    {
        auto child = sh("sleep 30");
        pid = child.pid();
        auto running = child.try_wait();
        ASSERT_TRUE(running.has_value());
        EXPECT_FALSE(running->has_value());
        EXPECT_TRUE(alive(pid));
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

// The first line of the child's standard output: the script says when its traps are set.
std::string first_line(const platform::UniqueFd& fd) {
    std::string line;
    char c;
    while (::read(fd.get(), &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
}

TEST(ChildProcess, StopAsksFirstAndKillsWhatIgnoresTheRequest) {
    const struct {
        const char* script;
        std::uint32_t code;
    } cases[] = {
        // Ends by itself when asked, with a status of its own: the request came first.
        {"trap 'exit 5' TERM; echo ready; while :; do sleep 0.05; done", 5u},
        {"echo ready; exec sleep 30", 0x80000000u | SIGTERM},
        // Deaf to the request: killed once the grace period is over.
        {"trap '' TERM; echo ready; exec sleep 30", 0x80000000u | SIGKILL},
    };
    for (const auto& c : cases) {
        auto child = sh(c.script);
        auto out = child.take_stdout();
        ASSERT_EQ(first_line(out), "ready") << c.script;
        const int pid = child.pid();
        auto status = child.stop();
        ASSERT_TRUE(status.has_value()) << c.script;
        EXPECT_EQ(status->code, c.code) << c.script;
        EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << c.script;
    }
}

TEST(ChildProcess, DroppingTheHandleStopsAProcessThatIgnoresTheRequest) {
    int pid;
    {
        auto child = sh("trap '' TERM; echo ready; exec sleep 30");
        auto out = child.take_stdout();
        ASSERT_EQ(first_line(out), "ready");
        pid = child.pid();
    }
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
}

TEST(ChildProcess, ChildGetsOnlyTheThreeStandardDescriptors) {
    // Descriptors the program holds without close-on-exec, as a library might open them.
    platform::UniqueFd file(::open("/dev/null", O_RDONLY));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    platform::UniqueFd pipe_read(fds[0]), pipe_write(fds[1]);
    ASSERT_TRUE(file.valid());

    for (bool piped : {true, false}) {
        auto child = ChildProcess::spawn({"/bin/sleep", {"30"}, piped});
        ASSERT_TRUE(child.has_value()) << child.error();
        const auto proc = std::filesystem::path("/proc") / std::to_string(child->pid());
        const std::set<std::string> standard{"0", "1", "2"};
        auto open_now = [&] {
            std::set<std::string> open;
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(proc / "fd", ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                open.insert(it->path().filename().string());
            return open;
        };
        // Before its exec the child is still this program, and right after it the loader holds a
        // file or two for a moment: the set counts once the C library is mapped into the sleeper.
        // An inherited descriptor stays for good.
        auto loaded = [&] {
            std::error_code ec;
            if (std::filesystem::read_symlink(proc / "exe", ec).filename() != "sleep") return false;
            std::ifstream maps(proc / "maps");
            for (std::string line; std::getline(maps, line);)
                if (line.find("/libc.so") != std::string::npos) return true;
            return false;
        };
        for (int i = 0; i < 400 && !loaded(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(loaded()) << "the child never ran /bin/sleep";
        for (int i = 0; i < 400 && open_now() != standard; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(open_now(), standard) << "piped output: " << piped;
    }
}

TEST(ChildProcess, ChildStartedFromAThreadThatEndsIsKilled) {
    // The death signal is tied to the thread that started the child: a thread that ends stands
    // in for a program that crashes.
    int pid = -1;
    std::optional<ChildProcess> keep;
    std::thread([&] {
        keep.emplace(sh("sleep 30"));
        pid = keep->pid();
    }).join();
    auto status = keep->wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 0x80000000u | SIGKILL);
}

TEST(ChildProcess, ChildGetsDefaultSignalsAndAnEmptyMask) {
    // Our worker threads block every signal and may ignore SIGPIPE; a core must not inherit that.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    auto child = sh("grep -E '^(SigBlk|SigIgn)' /proc/self/status");
    ::signal(SIGPIPE, previous);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::string out = read_all(child.take_stdout());
    EXPECT_NE(out.find("SigBlk:\t0000000000000000"), std::string::npos) << out;
    EXPECT_NE(out.find("SigIgn:\t0000000000000000"), std::string::npos) << out;
}

TEST(ChildProcess, ExitNotifierReportsTheStatusWithoutReaping) {
    auto child = sh("exit 7");
    auto notifier = child.exit_notifier();
    ASSERT_TRUE(notifier.valid());
    for (int i = 0; i < 200 && !platform::peek_exit_status(notifier); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto peeked = platform::peek_exit_status(notifier);
    ASSERT_TRUE(peeked.has_value());
    EXPECT_EQ(peeked->code, 7u);
    auto status = child.wait();  // still ours to reap
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->code, 7u);
}

// A core gets the environment the program was started with, not what the program set for the
// web engine since.
TEST(ChildProcess, ChildGetsTheEnvironmentThisProcessStartedWith) {
    platform::keep_start_environment();  // as the program does first thing
    ASSERT_EQ(::getenv("VELMORIAN_SET_AFTER_START"), nullptr);
    ::setenv("VELMORIAN_SET_AFTER_START", "1", 1);
    auto child = ChildProcess::spawn({"/usr/bin/env", {}, true});
    ::unsetenv("VELMORIAN_SET_AFTER_START");
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto seen = probe::split(read_all(child->take_stdout()), '\n');
    EXPECT_EQ(seen, probe::start_environment_of());
    EXPECT_TRUE(child->wait().has_value());
}

}  // namespace
