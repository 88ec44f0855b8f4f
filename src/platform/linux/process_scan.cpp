#include "platform/process_scan.h"

#include <net/if.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace platform {

std::vector<int> processes_running(const std::filesystem::path& executable) {
    std::error_code ec;
    auto target = std::filesystem::canonical(executable, ec);
    if (ec) return {};
    std::vector<int> pids;
    const int self = ::getpid();
    for (auto it = std::filesystem::directory_iterator("/proc", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char* end = nullptr;
        long pid = std::strtol(name.c_str(), &end, 10);
        if (name.empty() || *end != '\0' || pid <= 0 || pid == self) continue;
        std::error_code link_ec;
        // A process whose executable was replaced on disk reads "… (deleted)" and does not
        // match, which is right: it was not started from the file that is there now.
        auto exe = std::filesystem::read_symlink(it->path() / "exe", link_ec);
        if (!link_ec && exe == target) pids.push_back(static_cast<int>(pid));
    }
    return pids;
}

void stop_processes(const std::vector<int>& pids) {
    // A pidfd names the process itself, so a pid reused after its end is never signalled.
    std::vector<UniqueFd> asked;
    for (int pid : pids) {
        UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (!fd) {
            if (errno == ENOSYS) ::kill(pid, SIGKILL);  // a kernel without pidfds: no grace
            continue;                                   // otherwise: already gone
        }
        if (::syscall(SYS_pidfd_send_signal, fd.get(), SIGTERM, nullptr, 0) == 0)
            asked.push_back(std::move(fd));
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
    for (auto& fd : asked)
        if (!wait_for_end(fd, deadline))
            ::syscall(SYS_pidfd_send_signal, fd.get(), SIGKILL, nullptr, 0);
}

bool network_interface_exists(std::string_view name) {
    return ::if_nametoindex(std::string(name).c_str()) != 0;
}

}  // namespace platform
