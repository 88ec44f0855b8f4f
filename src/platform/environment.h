#pragma once
// The environment the user started this process with. What the program sets later (the web
// engine's settings) is for the engine alone; every program the app starts (the cores, the
// installer's hand-over, a restart, a link's handler) gets this copy instead.

#include <string>
#include <utility>
#include <vector>

namespace platform {

// NAME=value entries, null-terminated, for execve and posix_spawn. Copied before main, before
// any code of ours could change the environment; never changes after.
char* const* start_environment();

// The same entries as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> start_environment_entries();

}  // namespace platform
