#pragma once
// Finding and stopping processes by the executable they were started from, and asking whether a
// network interface exists: what the engine's stale-core clean-up needs from the system.

#include <filesystem>
#include <string_view>
#include <vector>

namespace platform {

// Pids of the processes (other than this one) whose executable is `executable`; an executable
// that cannot be resolved matches nothing. Unreadable processes are skipped.
std::vector<int> processes_running(const std::filesystem::path& executable);

// Asks the system to end each process at once (SIGKILL); errors are ignored.
void kill_processes(const std::vector<int>& pids);

// True while a network interface with this name exists.
bool network_interface_exists(std::string_view name);

}  // namespace platform
