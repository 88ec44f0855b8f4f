/*
 * Composes Windows PowerShell text: a one-line script that force-stops sing-box processes started
 * from a given executable and then polls for the TUN adapter to vanish, and the argument list that
 * runs such a script hidden, without profile or prompts.
 */
#include "vpn/powershell.h"

#include <fmt/format.h>

#include "support/powershell_quote.h"
#include "vpn/core_files.h"
#include "vpn/singbox_config.h"

namespace vpn {

std::string stale_engine_cleanup_script(std::string_view executable_path) {
    constexpr std::string_view kExtendedPrefix = R"(\\?\)";
    // The extended-length prefix is dropped so the case-insensitive -ieq comparison sees the plain
    // path form.
    if (executable_path.size() > 3 && executable_path.starts_with(kExtendedPrefix)) {
        executable_path.remove_prefix(kExtendedPrefix.size());
    }
    // Braces are doubled for fmt. The name filter narrows the processes before the path
    // comparison, and the adapter loop waits at most 25 × 200 ms = 5 s.
    return fmt::format(
        "Get-CimInstance Win32_Process -Filter \"Name='{}'\""
        " | Where-Object {{ $_.ExecutablePath -ieq '{}' }}"
        " | ForEach-Object {{ Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue "
        "}}; "
        "for ($i=0; $i -lt 25; $i++) {{ if (-not (Get-NetAdapter -Name '{}' -ErrorAction "
        "SilentlyContinue)) {{ break }}; Start-Sleep -Milliseconds 200 }}",
        windows_executable_name(kSingBoxCore), support::ps_quote(executable_path),
        kTunInterfaceName);
}

std::vector<std::string> powershell_arguments(std::string script) {
    return {"-NoProfile", "-NonInteractive", "-WindowStyle",
            "Hidden",     "-Command",        std::move(script)};
}

}  // namespace vpn
