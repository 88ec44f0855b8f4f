#pragma once
// Window `main` and the process as a whole: the set-up hook (tray icon, close hides the
// window, or ends the program when the user turned "minimise to tray" off), bringing the
// window back on a second launch, and the process-level commands `quit_app` and
// `open_external`.

#include <asio/awaitable.hpp>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace app {

// The shell's set-up hook, once on the UI thread after window `main` exists: creates tray icon
// `main` in the disconnected state and makes a close request on `main` hide it. Fails only when
// the tray icon cannot be created (the shell then ends the process).
std::expected<void, std::string> setup_app(shell::AppHandle& app);

// The handler setup_app installs on `window`: a close request is cancelled; the window is
// hidden, or, when the interface's stored "minimise to tray" preference is off, the program
// disconnects and exits as the tray's quit does. Every other event is ignored. UI thread.
void on_main_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event);

// The interface's `minimizeToTray` preference as stored in its settings file: true unless the
// file holds the value false (absent, unreadable or of another type: the default, true).
bool minimize_to_tray(const std::filesystem::path& settings_file);
// The same preference as the page last set it: from the store facility's copy of the settings
// file when the page has opened it (a change not yet saved counts), else from the file.
bool minimize_to_tray(shell::AppHandle& app);

// The single-instance callback, UI thread: show, focus, unminimize window `main`. The second
// launch's arguments and folder are not used.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& cwd);

// From now on the end of the session (SIGTERM, SIGHUP) or a Ctrl+C (SIGINT) ends the program as
// the tray's quit does. Without this the cores outlive the program: a core that holds its
// capability loses, when it is executed, the death signal set for it. Once per process: the
// watcher lives, holding work on the runtime, until the process ends.
void quit_on_termination_signals(shell::AppHandle& app);

// Disconnects (publishing "disconnected" once, also when already disconnected) and then asks
// the shell to end the process with code 0. Shared by the tray's quit and `quit_app`.
asio::awaitable<void> disconnect_and_exit(shell::AppHandle& app);

// Async bodies (signatures of app/dispatch.h).
// quit_app: disconnect_and_exit, then null.
asio::awaitable<shell::Reply> quit_app_command(shell::AppHandle& app,
                                               const shell::Invocation& invocation);
// open_external: reads `url` as text and hands it, unchanged, to the default handler; null or
// the opener's error text.
asio::awaitable<shell::Reply> open_external_command(shell::AppHandle& app,
                                                    const shell::Invocation& invocation);

}  // namespace app
