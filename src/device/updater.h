#pragma once
// The self-updater: downloads the installer while reporting `update://progress`, checks its
// detached Ed25519 signature (`<url>.sig`) against the key fixed at build time, runs the
// caller's step before the hand-over, hands over to a detached shell that starts the installer
// once this process is gone, and asks the application to exit with code 0.
//
// The installer goes into a private folder (0700) made for this download, opened without
// following links; on any failure before the hand-over that folder is removed again.
//
// The step before the hand-over is the caller's (the application stops the tunnel there; tests
// record it), so this module knows nothing of the VPN engine.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace device {

// The percentage of the announced total written so far: -1 without a total (or a total of 0),
// else written / total * 100 in double precision, truncated toward zero, saturated to 32 bits.
std::int32_t progress_percent(std::optional<std::uint64_t> total, std::uint64_t written);

// The progress state of one download: which value, if any, a written chunk must send.
class ProgressTracker {
  public:
    explicit ProgressTracker(std::optional<std::uint64_t> total) : total_(total) {}
    std::optional<std::int32_t> on_chunk(std::size_t length);

  private:
    std::optional<std::uint64_t> total_;
    std::uint64_t written_ = 0;
    std::int32_t last_sent_ = INT32_MIN;
};

// "404 Not Found": the code and its standard reason phrase, else the server's own phrase.
std::string status_text(long code, const std::string& server_phrase);

// The Windows build's hand-over script (kept for that build; this one starts /bin/sh).
std::string powershell_handover_script(int process_id, const std::string& installer_path);

struct UpdaterConfig {
    std::vector<std::uint8_t> public_key;  // 32 raw bytes; anything else verifies nothing
    std::filesystem::path ca_file;         // trusted instead of the development CA (tests only)
    std::filesystem::path temp_dir;        // where the private download folder is made
    int wait_pid = 0;                      // the process the hand-over waits for
    // Awaited after the check passed, before the hand-over.
    std::function<asio::awaitable<void>()> before_handover;
};

// The key set at build time (VELMORIAN_UPDATE_PUBLIC_KEY, 64 hex digits); empty when unset.
std::vector<std::uint8_t> build_update_public_key();

// The whole procedure; on success the exit has been requested.
asio::awaitable<std::expected<void, std::string>> download_and_install(shell::AppHandle& app,
                                                                       std::string url,
                                                                       UpdaterConfig config);

}  // namespace device
