// Prints the CPU time of each process named on the command line, in nanoseconds, one
// "<pid> <ns>" line each ("<pid> -" for a process that is gone). It is the kernel's own sum of
// the run time of every thread of the process, those that have already ended included, so a
// figure over a window is exact where the tick counts of /proc/<pid>/stat are cut to 10 ms.
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const auto pid = static_cast<pid_t>(std::atol(argv[i]));
        clockid_t clock{};
        timespec now{};
        if (pid > 0 && clock_getcpuclockid(pid, &clock) == 0 && clock_gettime(clock, &now) == 0)
            std::printf("%d %lld\n", pid,
                        static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        else
            std::printf("%d -\n", pid);
    }
    return 0;
}
