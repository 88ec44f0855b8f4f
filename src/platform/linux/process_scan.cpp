#include "platform/process_scan.h"

#include <net/if.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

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

void kill_processes(const std::vector<int>& pids) {
    for (int pid : pids) ::kill(pid, SIGKILL);
}

bool network_interface_exists(std::string_view name) {
    return ::if_nametoindex(std::string(name).c_str()) != 0;
}

}  // namespace platform
