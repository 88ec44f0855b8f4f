/*
 * Checks how read_vpn_connect_arg, read_android_vpn_start_arg and read_vpn_routing_options turn
 * parsed JSON into VpnConnectArg, AndroidVpnStartArg and VpnRoutingOptions. Each reader accepts an
 * object keyed by field name or a positional array in field order. Routing options nest inside
 * either form. Failures must produce exact texts naming the offending value and the expected type
 * or length, and the tables pin those texts case by case.
 */
#include "vpn/payload.h"

#include <gtest/gtest.h>

#include <vector>

namespace vpn {
namespace {

using nlohmann::json;

// vless_url is the only required field. Label, client config, subscription URL and hwid stay
// empty, and routing takes its defaults.
TEST(ReadVpnConnectArg, ObjectWithOnlyTheLinkTakesEveryDefault) {
    const auto arg = read_vpn_connect_arg(json::parse(R"({"vless_url":"vless://u@h"})"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->vless_url, "vless://u@h");
    EXPECT_FALSE(arg->server_label);
    EXPECT_EQ(arg->routing, VpnRoutingOptions{});
    EXPECT_FALSE(arg->client_config);
    EXPECT_FALSE(arg->sub_url);
    EXPECT_FALSE(arg->hwid);
}

// The aggregate order of expected follows the VpnRoutingOptions fields: bypass_ru,
// bittorrent_bypass, kill_switch, dns_mode, dns_custom, split_mode, split_domains, split_apps,
// app_filter_external. Duplicate domains are kept, unknown keys such as "extra" and "unknown" are
// ignored, and a null hwid counts as absent.
TEST(ReadVpnConnectArg, FullObject) {
    const auto arg = read_vpn_connect_arg(json::parse(R"({
        "vless_url": "hysteria2://p@h:8443", "server_label": "Нидерланды #2",
        "routing": {"bypass_ru": true, "bittorrent_bypass": true, "kill_switch": true,
                    "dns_mode": "custom", "dns_custom": "tls://1.1.1.1", "split_mode": "include",
                    "split_domains": ["a.example", "a.example"], "split_apps": ["x.exe"],
                    "app_filter_external": true, "extra": {"nested": [1, 2]}},
        "client_config": "{}", "sub_url": "https://sub.example/x", "hwid": null,
        "unknown": [null]})"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->server_label, "Нидерланды #2");
    VpnRoutingOptions expected{
        true,      true, true, "custom", "tls://1.1.1.1", "include", {"a.example", "a.example"},
        {"x.exe"}, true};
    EXPECT_EQ(arg->routing, expected);
    EXPECT_EQ(arg->client_config, "{}");
    EXPECT_EQ(arg->sub_url, "https://sub.example/x");
    EXPECT_FALSE(arg->hwid);
}

struct ErrorCase {
    const char* payload;
    const char* error;
};

TEST(ReadVpnConnectArg, ErrorTexts) {
    // Key names match case-sensitively, so "VLESS_URL" leaves vless_url missing. Value texts quote
    // strings and escape quotes, backslashes and line feeds. A one-element array is rejected as
    // too short, yet a two-element one passes (see ArrayForm). More than six elements, or a
    // routing array of ten, reports "fewer elements".
    const std::vector<ErrorCase> cases = {
        {R"({})", "missing field `vless_url`"},
        {R"({"VLESS_URL":"vless://u@h"})", "missing field `vless_url`"},
        {R"({"vless_url":null})", "invalid type: null, expected a string"},
        {R"({"vless_url":"v","routing":null})",
         "invalid type: null, expected struct VpnRoutingOptions"},
        {R"({"vless_url":"v","routing":{"kill_switch":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"vless_url":"v","routing":{"split_apps":["a",2]}})",
         "invalid type: integer `2`, expected a string"},
        {R"({"vless_url":"v","routing":{"split_domains":"a.example"}})",
         "invalid type: string \"a.example\", expected a sequence"},
        {R"({"vless_url":"v","server_label":false})",
         "invalid type: boolean `false`, expected a string"},
        {R"({"vless_url":"v","hwid":1.5})",
         "invalid type: floating point `1.5`, expected a string"},
        // routing sorts before vless_url, so its error wins.
        {R"({"vless_url":7,"routing":"x"})",
         "invalid type: string \"x\", expected struct VpnRoutingOptions"},
        {R"(["vless://u@h"])", "invalid length 1, expected struct VpnConnectArg with 6 elements"},
        {R"([])", "invalid length 0, expected struct VpnConnectArg with 6 elements"},
        {R"(["v",null,{},null,null,null,7])", "invalid length 7, expected fewer elements in array"},
        {R"("vless://u@h")", "invalid type: string \"vless://u@h\", expected struct VpnConnectArg"},
        {R"(null)", "invalid type: null, expected struct VpnConnectArg"},
        {R"(["v",null,[false,false,false,"","","",[],[],false,true]])",
         "invalid length 10, expected fewer elements in array"},
        {R"({"vless_url":"v","routing":{"bypass_ru":"a\"b\\c\n"}, "x":1})",
         "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean"},
    };
    for (const auto& c : cases) {
        const auto arg = read_vpn_connect_arg(json::parse(c.payload));
        ASSERT_FALSE(arg.has_value()) << c.payload;
        EXPECT_EQ(arg.error(), c.error) << c.payload;
    }
}

// Positional routing fills fields in order, so [true] sets only bypass_ru and [] keeps every
// default. Trailing fields after the label may be left off.
TEST(ReadVpnConnectArg, ArrayForm) {
    auto arg = read_vpn_connect_arg(json::parse(R"(["vless://u@h", null])"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_FALSE(arg->server_label);

    arg = read_vpn_connect_arg(json::parse(R"(["v", "label", [true], "cfg", "sub", "id"])"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->server_label, "label");
    VpnRoutingOptions bypass;
    bypass.bypass_ru = true;
    EXPECT_EQ(arg->routing, bypass);
    EXPECT_EQ(arg->hwid, "id");

    arg = read_vpn_connect_arg(json::parse(R"(["v", null, []])"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->routing, VpnRoutingOptions{});
}

// The value 1 alone would be a type error. Because parsing keeps only the later "b" for the
// repeated key, the reader never sees the 1 and succeeds.
TEST(ReadVpnConnectArg, RepeatedKeyCountsOnceWithItsLastValue) {
    const auto arg = read_vpn_connect_arg(json::parse(R"({"vless_url":1,"vless_url":"b"})"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->vless_url, "b");
}

// tun_fd must fit a signed 32-bit integer. 2147483648 is 2^31, one above the maximum, and
// -2147483649 is one below the minimum, while -5 is accepted. Missing fields are reported in
// order: tun_fd, then native_lib_dir, and with files_dir present, vless_url. Four array elements
// are too few, five suffice, and ten are too many.
TEST(ReadAndroidVpnStartArg, FieldsAndErrors) {
    auto arg = read_android_vpn_start_arg(json::parse(
        R"({"tun_fd":-5,"native_lib_dir":"/lib","files_dir":"/files","vless_url":"v"})"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->tun_fd, -5);
    EXPECT_EQ(arg->files_dir, "/files");
    EXPECT_FALSE(arg->server_label);

    arg = read_android_vpn_start_arg(json::parse(R"([3,"/lib","/files","v",null])"));
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->tun_fd, 3);

    const std::vector<ErrorCase> cases = {
        {R"({})", "missing field `tun_fd`"},
        {R"({"tun_fd":1})", "missing field `native_lib_dir`"},
        {R"({"tun_fd":1,"native_lib_dir":"a","files_dir":"b"})", "missing field `vless_url`"},
        {R"({"tun_fd":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"tun_fd":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"tun_fd":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"tun_fd":"3"})", "invalid type: string \"3\", expected i32"},
        {R"([1,"a","b","v"])",
         "invalid length 4, expected struct AndroidVpnStartArg with 9 elements"},
        {R"(true)", "invalid type: boolean `true`, expected struct AndroidVpnStartArg"},
        {R"([1,"a","b","v",null,{},null,null,null,null])",
         "invalid length 10, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        const auto read = read_android_vpn_start_arg(json::parse(c.payload));
        ASSERT_FALSE(read.has_value()) << c.payload;
        EXPECT_EQ(read.error(), c.error) << c.payload;
    }
}

// A bare routing reader takes an empty object or a positional array, where the second position is
// bittorrent_bypass. A plain number is refused.
TEST(ReadVpnRoutingOptions, AcceptsObjectsAndArraysOnly) {
    EXPECT_EQ(read_vpn_routing_options(json::object()).value(), VpnRoutingOptions{});
    EXPECT_EQ(read_vpn_routing_options(json::parse("[false,true]")).value().bittorrent_bypass,
              true);
    EXPECT_EQ(read_vpn_routing_options(json(3)).error(),
              "invalid type: integer `3`, expected struct VpnRoutingOptions");
}

}  // namespace
}  // namespace vpn
