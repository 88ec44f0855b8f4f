#pragma once
// Handing the machine over to a downloaded installer once this process has ended.

#include <expected>
#include <filesystem>
#include <string>

namespace platform {

// The installer's file name on this platform ("Velmorian-setup" here; the Windows build's is
// "Velmorian-setup.exe").
std::string installer_file_name();

// This process's id, the one a hand-over started by it waits for.
int current_process_id();

// Starts a detached `/bin/sh` (own session, no terminal, output discarded) that waits until
// the process `wait_pid` has ended, pauses 400 ms and then executes `installer`. The pid and
// the path reach the script as positional arguments, never as part of its text. Not waited
// for. The failure text is the operating system's.
std::expected<void, std::string> start_installer_after_exit(int wait_pid,
                                                            const std::filesystem::path& installer);

}  // namespace platform
