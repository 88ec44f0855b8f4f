#pragma once

namespace app {

// Starts the program: registers the shell's facilities, the VPN state and the command
// dispatcher, creates window `main` and the tray, and runs the event loop.
int run(int argc, char** argv);

}  // namespace app
