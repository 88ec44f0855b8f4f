/*
 * Spawns the hand-over shell with posix_spawn. Standard input, output and error go to /dev/null,
 * the child starts a new session, and it gets the environment kept at start rather than the
 * current one.
 */
#include "platform/handover.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

#include "platform/environment.h"

namespace platform {
namespace {

// $1: the pid to wait for, $2: the installer. `kill -0` only asks whether the process exists.
constexpr const char* kScript =
    "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; sleep 0.4; exec \"$2\"";

}  // namespace

std::string installer_file_name() { return "Velmorian-setup"; }

int current_process_id() { return static_cast<int>(::getpid()); }

std::expected<void, std::string> start_installer_after_exit(
    int wait_pid, const std::filesystem::path& installer) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Its own session: the terminal's hang-up and our process group's signals do not reach it.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    std::string pid_text = std::to_string(wait_pid);
    std::string path_text = installer.string();
    // With -c, the word after the script becomes $0, the name the shell reports itself as. The pid
    // and the installer path therefore land in $1 and $2 and are never parsed as shell text.
    char* argv[] = {const_cast<char*>("/bin/sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>(kScript),
                    const_cast<char*>("velmorian-update"),
                    pid_text.data(),
                    path_text.data(),
                    nullptr};
    pid_t child = 0;
    int error = ::posix_spawn(&child, "/bin/sh", &actions, &attributes, argv,
                              platform::start_environment());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns its error code instead of setting errno, so strerror is given that code.
    // On success the child is left running and never waited for.
    if (error != 0) return std::unexpected(std::string(std::strerror(error)));
    return {};
}

}  // namespace platform
