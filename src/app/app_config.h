#pragma once
// The application configuration compiled into the program: identity, window `main` and the
// HTTPS origins the page may reach. Built once at start-up; nothing in it is read from disk.

#include "shell/application.h"

namespace app {

// What the command line changes: the start-at-logon entry launches the program with
// "--minimized", which starts it in the tray with window `main` hidden. Nothing else is read.
struct LaunchOptions {
    bool start_hidden = false;
};
LaunchOptions read_launch_options(int argc, const char* const* argv);

shell::AppConfig app_config(const LaunchOptions& launch = {});

}  // namespace app
