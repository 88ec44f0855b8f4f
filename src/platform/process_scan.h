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

// Asks each process to end (SIGTERM), gives them together up to kStopGrace (platform/process.h)
// to do so, then kills whichever remain (SIGKILL). Errors are ignored; a process that is not our
// child is reaped by its own parent.
void stop_processes(const std::vector<int>& pids);

// True while a network interface with this name exists.
bool network_interface_exists(std::string_view name);

}  // namespace platform
