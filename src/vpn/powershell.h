#pragma once
// PowerShell texts of the Windows build: the script that stops stale sing-box processes and
// waits for the TUN adapter to go. Kept as pure, tested functions; the Linux build does the same
// clean-up natively.

#include <string>
#include <string_view>
#include <vector>

namespace vpn {

// The one-line script that stops every sing-box.exe started from `executable_path` (compared
// without regard to case, the extended-length prefix \\?\ removed first) and then waits up to
// 25 × 200 ms for the adapter velmorian-tun to disappear.
std::string stale_engine_cleanup_script(std::string_view executable_path);

// The arguments with which `powershell` runs a hidden script.
std::vector<std::string> powershell_arguments(std::string script);

}  // namespace vpn
