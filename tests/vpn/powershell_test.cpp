/*
 * Checks the text of the PowerShell cleanup script for a leftover sing-box process and the
 * argument list used to run a command hidden and non-interactive.
 */
#include "vpn/powershell.h"

#include <gtest/gtest.h>

namespace vpn {
namespace {

// The "\\?\" prefix is dropped, and a single quote in the path is doubled inside the single-quoted
// literal. The script stops matching processes, then polls up to 25 times at 200 ms, about 5 s,
// for the adapter to disappear.
TEST(StaleEngineCleanupScript, QuotesThePathAndDropsTheExtendedPrefix) {
    const std::string expected =
        "Get-CimInstance Win32_Process -Filter \"Name='sing-box.exe'\""
        " | Where-Object { $_.ExecutablePath -ieq 'C:\\Users\\O''Brien\\binaries\\sing-box.exe' }"
        " | ForEach-Object { Stop-Process -Id $_.ProcessId -Force -ErrorAction SilentlyContinue }; "
        "for ($i=0; $i -lt 25; $i++) { if (-not (Get-NetAdapter -Name 'velmorian-tun' "
        "-ErrorAction SilentlyContinue)) { break }; Start-Sleep -Milliseconds 200 }";
    EXPECT_EQ(stale_engine_cleanup_script("\\\\?\\C:\\Users\\O'Brien\\binaries\\sing-box.exe"),
              expected);
    EXPECT_EQ(stale_engine_cleanup_script("C:\\Users\\O'Brien\\binaries\\sing-box.exe"), expected);
    // Three bytes or fewer are not a prefix followed by a path.
    EXPECT_NE(stale_engine_cleanup_script("\\\\?").find("-ieq '\\\\?'"), std::string::npos);
}

TEST(PowershellArguments, HiddenNonInteractiveCommand) {
    EXPECT_EQ(powershell_arguments("x"),
              (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                        "-Command", "x"}));
}

}  // namespace
}  // namespace vpn
