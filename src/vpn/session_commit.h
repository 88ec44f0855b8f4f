#pragma once
// The last step of a connect: the started cores become the state's session with the status
// "connected", and each core is watched from then on.

#include <asio/awaitable.hpp>
#include <string>

#include "vpn/connect_attempt.h"

namespace vpn {

// Commits "connected" (the request's label, the start time) with the attempt's cores and the
// statistics secret as the session, stops the session it replaced and logs "[vpn] connected".
// From then on, a session core that ends on its own while its session is still the current one
// and connected commits "error" ("<core> остановился (<exit status>): <its last line>") and the
// session's other cores are stopped (a disconnect meanwhile answers once they have ended). When a
// later request took over first, answers superseded().
asio::awaitable<ConnectResult> commit_connected(ConnectAttempt& attempt, std::string secret);

}  // namespace vpn
