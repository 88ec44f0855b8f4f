#pragma once
// Removing what an earlier run may have left behind before sing-box starts: processes started
// from the same executable, and the TUN adapter they held.

#include <asio/awaitable.hpp>
#include <filesystem>

#include "shell/app_handle.h"

namespace vpn {

// Stops every process started from `singbox_path` (SIGTERM, SIGKILL after a grace period), then
// waits (at most 25 × 200 ms) until no interface named velmorian-tun exists. Never fails, reports
// nothing.
asio::awaitable<void> cleanup_stale_engine(shell::AppHandle& app,
                                           std::filesystem::path singbox_path);

}  // namespace vpn
