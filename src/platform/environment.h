#pragma once
// The environment the user started this process with. What the program sets later (the web
// engine's settings) is for the engine alone; every program the app starts (the cores, the
// installer's hand-over, a restart, a link's handler) gets this copy instead.

#include <string>
#include <utility>
#include <vector>

namespace platform {

// Takes the copy. The program calls it first thing, before anything of ours changes the
// environment; later calls keep the first copy.
void keep_start_environment();

// NAME=value entries, null-terminated, for execve and posix_spawn: the kept copy, which never
// changes. Before it is kept (a test binary that sets a stand-in core's variables), the
// environment as it is now.
char* const* start_environment();

// The same entries as (name, value) pairs.
std::vector<std::pair<std::string, std::string>> start_environment_entries();

}  // namespace platform
