#pragma once
// The program's own commands: the fifteen names the page may invoke (names beginning with
// "plugin:" are the shell's and never arrive here).
//
// A body either runs on the UI thread inside dispatch_command (sync) or is moved into a task on
// the runtime that dispatch_command does not wait for (async). Either way it answers exactly
// once; an exception inside a body is caught at that boundary and answered as an error text.
//
// Wiring a body: write a function of the matching signature below and put it into its row of
// the table in dispatch.cpp. A row without a body answers kNotWired — honestly unavailable,
// never a made-up value.

#include <string_view>

#include <asio/awaitable.hpp>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace app {

// Runs on the UI thread; keep it short, nothing else runs there meanwhile.
using SyncBody = shell::Reply (*)(shell::AppHandle& app, const shell::Invocation& invocation);
// Runs on the runtime's workers; the invocation lives in the task until the body ends.
using AsyncBody = asio::awaitable<shell::Reply> (*)(shell::AppHandle& app,
                                                    const shell::Invocation& invocation);

enum class Runs { sync, async };

struct Command {
    std::string_view name;
    Runs runs;
    SyncBody sync = nullptr;    // set for Runs::sync rows that have a body
    AsyncBody async = nullptr;  // set for Runs::async rows that have a body
};

// "command {} is not available in this build" — the answer of a row whose body is not wired.
inline constexpr std::string_view kNotWired = "command {} is not available in this build";

// The table row of `name` (a whole, case-sensitive byte match), or nullptr. Allocates nothing.
const Command* find_command(std::string_view name);

// The command handler start-up installs. UI thread. Returns false for a name outside the
// table, leaving the invocation untouched; otherwise it has answered (sync) or handed the
// invocation to a task that will (async), and returns true at once.
bool dispatch_command(shell::AppHandle& app, shell::Invocation&& invocation);

}  // namespace app
