#pragma once
// The start attempts of a connect: sing-box is started with the session's configuration until
// it reports itself ready, at most three times, the stale-engine clean-up before every start
// after the first.

#include <asio/awaitable.hpp>
#include <filesystem>

#include "vpn/connect_attempt.h"

namespace vpn {

// Starts `singbox` on `config_path` (its folder as the working folder the core is told of).
// A start is ready on its ready line or after 20 s of silence; an error line or an early end
// stops that core before the next start. On success the running core is the attempt's newest
// process. Otherwise the routine's answer: the last launch failure or the busy-adapter text,
// published as "error", or superseded() when a later request took over meanwhile.
asio::awaitable<ConnectStep<void>> start_engine(ConnectAttempt& attempt,
                                                const std::filesystem::path& singbox,
                                                const std::filesystem::path& config_path);

}  // namespace vpn
