/*
 * Declares field tables for the connect payload records and reads parsed JSON into them through
 * support::read_record, which applies the Required flags and produces the error texts. The routing
 * table is nested into both connect tables and is also read on its own. Each table is built once
 * into a function-local static, whose initialisation C++ makes thread-safe, so every reader
 * afterwards only walks a shared constant table.
 */
#include "vpn/payload.h"

#include "support/json_record.h"

namespace vpn {
namespace {

using support::field;
using support::nested;
using support::Required;

// Returned by value and rebuilt on each call; its three callers each keep the result inside a
// static, so it runs once per caller.
support::RecordSpec<VpnRoutingOptions> routing_spec() {
    using R = VpnRoutingOptions;
    return {"VpnRoutingOptions",
            {field("bypass_ru", &R::bypass_ru), field("bittorrent_bypass", &R::bittorrent_bypass),
             field("kill_switch", &R::kill_switch), field("dns_mode", &R::dns_mode),
             field("dns_custom", &R::dns_custom), field("split_mode", &R::split_mode),
             field("split_domains", &R::split_domains), field("split_apps", &R::split_apps),
             field("app_filter_external", &R::app_filter_external)}};
}

// The server label is optional in an object but must be reached by the array form.
const support::RecordSpec<VpnConnectArg>& connect_spec() {
    using R = VpnConnectArg;
    // Built on the first call and reused; the reference returned stays valid for the program's
    // lifetime.
    static const support::RecordSpec<R> spec{
        "VpnConnectArg",
        {field("vless_url", &R::vless_url, Required::yes),
         field("server_label", &R::server_label, Required::in_array),
         nested("routing", &R::routing, routing_spec()), field("client_config", &R::client_config),
         field("sub_url", &R::sub_url), field("hwid", &R::hwid)}};
    return spec;
}

const support::RecordSpec<AndroidVpnStartArg>& android_spec() {
    using R = AndroidVpnStartArg;
    // Ends with the same six field entries as connect_spec, so a change to the shared connect
    // fields has to be made in both tables.
    static const support::RecordSpec<R> spec{
        "AndroidVpnStartArg",
        {field("tun_fd", &R::tun_fd, Required::yes),
         field("native_lib_dir", &R::native_lib_dir, Required::yes),
         field("files_dir", &R::files_dir, Required::yes),
         field("vless_url", &R::vless_url, Required::yes),
         field("server_label", &R::server_label, Required::in_array),
         nested("routing", &R::routing, routing_spec()), field("client_config", &R::client_config),
         field("sub_url", &R::sub_url), field("hwid", &R::hwid)}};
    return spec;
}

}  // namespace

std::expected<VpnRoutingOptions, std::string> read_vpn_routing_options(
    const nlohmann::json& value) {
    // A separate static copy of the routing table from the ones nested inside the two connect
    // specs.
    static const support::RecordSpec<VpnRoutingOptions> spec = routing_spec();
    return support::read_record(value, spec);
}

std::expected<VpnConnectArg, std::string> read_vpn_connect_arg(const nlohmann::json& value) {
    return support::read_record(value, connect_spec());
}

std::expected<AndroidVpnStartArg, std::string> read_android_vpn_start_arg(
    const nlohmann::json& value) {
    return support::read_record(value, android_spec());
}

}  // namespace vpn
