#pragma once
// The application configuration compiled into the program: identity, window `main` and the
// HTTPS origins the page may reach. Built once at start-up; nothing in it is read from disk.

#include "shell/application.h"

namespace app {

shell::AppConfig app_config();

}  // namespace app
