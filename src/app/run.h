#pragma once
// Start-up: the executable's entry calls run() and nothing else.

#include <memory>

#include "shell/application.h"
#include "vpn/state.h"

namespace app {

// Registers the shell's facilities in order, the one VpnState, the command dispatcher and the
// set-up hook; builds the application context on a thread with an 8 MiB stack; builds the
// application and runs its event loop on the calling (main) thread. Never returns: the process
// ends through an exit request or, on a start-up failure, with its text on stderr.
[[noreturn]] int run(int argc, char** argv);

// The pieces of run(), for tests.
// The one process-wide VpnState, with the tray registered as its listener.
std::shared_ptr<vpn::VpnState> make_vpn_state();
// The builder with the nine facilities, the state, the dispatcher and the set-up hook.
shell::Builder make_builder();

}  // namespace app
