#pragma once
// The connect routine: one connect request becomes a running tunnel or an "error" status.

#include <asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "vpn/payload.h"
#include "vpn/state.h"

namespace vpn {

// Brings a session up and answers its "connected" status, the label being the request's. Every
// failure has been published as "error" before the routine returns its text. A connect that a
// disconnect or a later connect took over stops the processes it started, publishes nothing
// more and answers the status that request announced when it took over: "disconnected" (all
// else null) for a disconnect, "connecting" with its own label for a later connect. So only
// this request's own success answers the phase "connected".
asio::awaitable<std::expected<VpnStatus, std::string>> connect_vpn(shell::AppHandle& app,
                                                                   std::shared_ptr<VpnState> state,
                                                                   VpnConnectArg request);

// Pure decisions and texts of the routine.
bool is_hysteria2_link(std::string_view link);
// None, or Some("label") with \" \\ and control characters escaped.
std::string debug_label(const std::optional<std::string>& label);
// Points experimental.clash_api at 127.0.0.1:9797 with this secret (replacing any previous
// clash_api); a configuration that is not an object, or whose experimental is not, is left.
void set_statistics_endpoint(nlohmann::json& config, std::string_view secret);
// A fresh random secret for the statistics endpoint (64 hexadecimal digits).
std::string new_controller_secret();
// A subscription address as it may appear in a diagnostic line: scheme, host and port only.
// Subscription addresses carry the subscriber's token in their path or query.
std::string url_for_log(std::string_view url);

}  // namespace vpn
