#pragma once
// The shell's log facility: its own records and those of its facilities, to the console and to
// "<local data>/logs/<product>.log" (size-limited). The program's own lines never go through it.

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

namespace shell {

// The logger of one target ("shell", "http", ...), with the level the options gave that target.
// Before the facility is set up, or when it is not registered, records go nowhere.
std::shared_ptr<spdlog::logger> log_target(std::string_view target);

}  // namespace shell
