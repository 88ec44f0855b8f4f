#pragma once
// Where a connect's sing-box configuration comes from when it is not built from the share link:
// the page's own subscription configuration, else the one downloaded from the subscription
// address, either patched for the selected server.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app_handle.h"
#include "vpn/client_config_patch.h"
#include "vpn/payload.h"

namespace vpn {

// None while split tunnelling is on. Otherwise the page's `client_config` (trimmed) when it
// starts with "{", else the download from `sub_url` (trusting `extra_ca` besides the system
// store; blocking pool), patched for the server the link names and the kill switch. nullopt
// when there is none or it cannot be patched: the routine then builds one from the link.
// `request` must outlive the wait.
asio::awaitable<std::optional<nlohmann::json>> config_from_subscription(
    shell::AppHandle& app, const VpnConnectArg& request, std::filesystem::path extra_ca);

// Pure decisions of the choice.
// The page's configuration text without surrounding white space; empty when there is none.
std::string trimmed_client_config(const std::optional<std::string>& text);
bool split_tunnelling_on(std::string_view split_mode);
// A downloaded body that can be a sing-box configuration.
bool looks_like_singbox_config(std::string_view body);
// The server a link names, port 443 when it names none; nullopt without a usable host.
std::optional<ServerEndpoint> selected_server(std::string_view link);

}  // namespace vpn
