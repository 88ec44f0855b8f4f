#pragma once
// The program's own commands: the fifteen names the page may invoke (names beginning with
// "plugin:" are the shell's and never arrive here).
//
// A body either runs on the UI thread inside dispatch_command (sync) or is moved into a task on
// the runtime that dispatch_command does not wait for (async). Either way it answers exactly
// once; an exception inside a body is caught at that boundary and answered as an error text.
//
// Each row of the table in dispatch.cpp names its body, a function of the matching signature
// below (the dispatcher's tests check that every row has the body of its mode).

#include <asio/awaitable.hpp>
#include <string_view>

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
    SyncBody sync = nullptr;    // the body of a Runs::sync row
    AsyncBody async = nullptr;  // the body of a Runs::async row
};

// The table row of `name` (a whole, case-sensitive byte match), or nullptr. Allocates nothing.
const Command* find_command(std::string_view name);

// The command handler start-up installs. UI thread. Returns false for a name outside the
// table, leaving the invocation untouched; otherwise it has answered (sync) or handed the
// invocation to a task that will (async), and returns true at once.
bool dispatch_command(shell::AppHandle& app, shell::Invocation&& invocation);

}  // namespace app
