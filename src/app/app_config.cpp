/*
 * Builds the application's configuration from the build's macros and the command line. app_config
 * sets the identity fields, adds the one window that main_window_config derives from the launch
 * options, and splits the build's origin text into a list. read_launch_options is the only input
 * that does not come from the compiled binary.
 */
#include "app/app_config.h"

#include <sstream>
#include <string>
#include <string_view>

namespace app {

namespace {

shell::WindowConfig main_window_config(const LaunchOptions& launch) {
    shell::WindowConfig window;
    window.label = "main";
    window.page = "index.html";
    window.title = "Velmorian";
    window.width = 1120;
    window.height = 720;
    window.min_width = 900;
    window.min_height = 620;
    window.centered = true;
    window.resizable = true;
    window.decorations = false;  // the page draws its own title bar and window buttons
    window.shadow = true;
    window.visible = !launch.start_hidden;
    // A hidden start also leaves the window unfocused, so a --minimized launch takes no focus.
    window.focused = !launch.start_hidden;
    window.background = {5, 5, 5, 255};
    return window;
}

// The build hands the six origins over as one blank-separated text (origins hold no blanks).
std::vector<std::string> build_origins() {
    std::vector<std::string> origins;
    std::istringstream words(VELMORIAN_ORIGINS);
    // The >> extraction skips runs of whitespace, so repeated or edge blanks add no empty origin;
    // an empty text gives an empty list.
    for (std::string origin; words >> origin;) origins.push_back(origin);
    return origins;
}

}  // namespace

LaunchOptions read_launch_options(int argc, const char* const* argv) {
    LaunchOptions options;
    // argv[0] is skipped; the flag must match exactly, and unknown or repeated arguments change
    // nothing.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--minimized") options.start_hidden = true;
    return options;
}

shell::AppConfig app_config(const LaunchOptions& launch) {
    shell::AppConfig config;
    config.product_name = VELMORIAN_PRODUCT_NAME;
    config.version = VELMORIAN_VERSION;
    config.description = "Velmorian VPN client";
    config.identifier = VELMORIAN_APP_ID;
    config.windows = {main_window_config(launch)};
    config.origins = build_origins();
    return config;
}

}  // namespace app
