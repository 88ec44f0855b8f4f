/*
 * Tests support::read_record, which fills a struct from a JSON value according to a RecordSpec of
 * named fields. The value may be an object keyed by field name or an array in spec order, with
 * nested records and lists of records. Error texts are compared word for word; each is "invalid
 * type", "invalid value", "missing field" or "invalid length", with the offending value worded by
 * describe_json_value. The tests also pin which of several problems is reported first, the
 * defaults left in absent fields, the shortest double formatting and the range checks of the
 * integer readers.
 */
#include "support/json_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using support::Required;

// Records shaped like the connect payloads, so the rules are exercised on the real layouts.
struct Routing {
    bool bypass_ru = false;
    bool bittorrent_bypass = false;
    bool kill_switch = false;
    std::string dns_mode;
    std::string dns_custom;
    std::string split_mode;
    std::vector<std::string> split_domains;
    std::vector<std::string> split_apps;
    bool app_filter_external = false;
};

struct Connect {
    std::string vless_url;
    std::optional<std::string> server_label;
    Routing routing;
    std::optional<std::string> client_config;
    std::optional<std::string> sub_url;
    std::optional<std::string> hwid;
};

// Start puts four required fields before Connect's layout, so its spec shows how required fields
// ahead of optional ones set the shortest array accepted.
struct Start {
    std::int32_t tun_fd = 0;
    std::string native_lib_dir;
    std::string files_dir;
    std::string vless_url;
    std::optional<std::string> server_label;
    Routing routing;
    std::optional<std::string> client_config;
    std::optional<std::string> sub_url;
    std::optional<std::string> hwid;
};

// Fields given no Required argument may be absent in either form and then keep the struct's
// default. The spec order is also the array order, nine elements here.
const support::RecordSpec<Routing> routing_spec{
    "VpnRoutingOptions",
    {support::field("bypass_ru", &Routing::bypass_ru),
     support::field("bittorrent_bypass", &Routing::bittorrent_bypass),
     support::field("kill_switch", &Routing::kill_switch),
     support::field("dns_mode", &Routing::dns_mode),
     support::field("dns_custom", &Routing::dns_custom),
     support::field("split_mode", &Routing::split_mode),
     support::field("split_domains", &Routing::split_domains),
     support::field("split_apps", &Routing::split_apps),
     support::field("app_filter_external", &Routing::app_filter_external)}};

// Required::yes fields must be present in both forms. Required::in_array fields are needed only in
// the array form, where they set the shortest length accepted: ["v", null] passes and ["v"] fails,
// although that error names all six elements.
const support::RecordSpec<Connect> connect_spec{
    "VpnConnectArg",
    {support::field("vless_url", &Connect::vless_url, Required::yes),
     support::field("server_label", &Connect::server_label, Required::in_array),
     support::nested("routing", &Connect::routing, routing_spec),
     support::field("client_config", &Connect::client_config),
     support::field("sub_url", &Connect::sub_url), support::field("hwid", &Connect::hwid)}};

// The shortest array accepted here is five elements, ending at server_label, as StartAccepted and
// StartErrors show.
const support::RecordSpec<Start> start_spec{
    "AndroidVpnStartArg",
    {support::field("tun_fd", &Start::tun_fd, Required::yes),
     support::field("native_lib_dir", &Start::native_lib_dir, Required::yes),
     support::field("files_dir", &Start::files_dir, Required::yes),
     support::field("vless_url", &Start::vless_url, Required::yes),
     support::field("server_label", &Start::server_label, Required::in_array),
     support::nested("routing", &Start::routing, routing_spec),
     support::field("client_config", &Start::client_config),
     support::field("sub_url", &Start::sub_url), support::field("hwid", &Start::hwid)}};

// Returns either "<ok>" or the reader's error text, so each table row compares a single string.
std::string connect_error(const std::string& text) {
    const auto result = support::read_record(json::parse(text), connect_spec);
    return result ? "<ok>" : result.error();
}

std::string start_error(const std::string& text) {
    const auto result = support::read_record(json::parse(text), start_spec);
    return result ? "<ok>" : result.error();
}

// The defaults a Routing keeps when the routing field is absent or filled only in part.
void expect_default_routing(const Routing& r) {
    EXPECT_FALSE(r.bypass_ru);
    EXPECT_FALSE(r.bittorrent_bypass);
    EXPECT_FALSE(r.kill_switch);
    EXPECT_EQ(r.dns_mode, "");
    EXPECT_EQ(r.dns_custom, "");
    EXPECT_EQ(r.split_mode, "");
    EXPECT_TRUE(r.split_domains.empty());
    EXPECT_TRUE(r.split_apps.empty());
    EXPECT_FALSE(r.app_filter_external);
}

TEST(ReadRecord, OnlyTheLinkGivesDefaults) {
    const auto arg =
        support::read_record(json::parse(R"({"vless_url":"vless://u@h:1"})"), connect_spec);
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->vless_url, "vless://u@h:1");
    EXPECT_FALSE(arg->server_label.has_value());
    expect_default_routing(arg->routing);
    EXPECT_FALSE(arg->client_config.has_value());
    EXPECT_FALSE(arg->sub_url.has_value());
    EXPECT_FALSE(arg->hwid.has_value());
}

TEST(ReadRecord, FullObjectFillsEveryField) {
    // Unknown keys are ignored, including nested ones and keys that differ from a field name only
    // in case or spacing.
    const auto arg = support::read_record(json::parse(R"({
        "vless_url": "vless://x", "server_label": "", "client_config": "{}", "sub_url": "https://s",
        "hwid": "id", "extra": {"deep": [1, {"x": null}]}, "Vless_url": 5,
        "routing": {"bypass_ru": true, "bittorrent_bypass": true, "kill_switch": true,
                    "dns_mode": "custom", "dns_custom": "1.1.1.1", "split_mode": "include",
                    "split_domains": ["a.ru", "a.ru"], "split_apps": ["x.exe"],
                    "app_filter_external": true, "unknown": 1}})"),
                                          connect_spec);
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->server_label, std::optional<std::string>(""));  // empty is not none
    EXPECT_EQ(arg->client_config, "{}");
    EXPECT_EQ(arg->sub_url, "https://s");
    EXPECT_EQ(arg->hwid, "id");
    const Routing& r = arg->routing;
    EXPECT_TRUE(r.bypass_ru && r.bittorrent_bypass && r.kill_switch && r.app_filter_external);
    EXPECT_EQ(r.dns_mode, "custom");
    EXPECT_EQ(r.dns_custom, "1.1.1.1");
    EXPECT_EQ(r.split_mode, "include");
    // Repeated entries in a list are kept as given.
    EXPECT_EQ(r.split_domains, (std::vector<std::string>{"a.ru", "a.ru"}));
    EXPECT_EQ(r.split_apps, (std::vector<std::string>{"x.exe"}));
}

TEST(ReadRecord, NullOptionalTextsAreNone) {
    // null for an optional string means none; for a required string it is a type error, as
    // ConnectErrors shows.
    const auto arg = support::read_record(
        json::parse(
            R"({"vless_url":"v","server_label":null,"client_config":null,"sub_url":null,"hwid":null})"),
        connect_spec);
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_FALSE(arg->server_label || arg->client_config || arg->sub_url || arg->hwid);
}

struct ErrorCase {
    const char* input;
    const char* error;
};

TEST(ReadRecord, ConnectErrors) {
    // Only the first problem found is reported. Each row therefore holds either a single fault or
    // pins which of several faults wins: wrong values in key byte order, then missing fields, and
    // in arrays the elements before the length.
    const ErrorCase cases[] = {
        {R"({})", "missing field `vless_url`"},
        {R"({"Vless_url":"v","VLESS_URL":"v"," vless_url":"v"})", "missing field `vless_url`"},
        {R"({"vless_url":null})", "invalid type: null, expected a string"},
        {R"({"vless_url":"v","routing":null})",
         "invalid type: null, expected struct VpnRoutingOptions"},
        {R"({"vless_url":"v","routing":"x"})",
         "invalid type: string \"x\", expected struct VpnRoutingOptions"},
        {R"({"vless_url":"v","routing":{"kill_switch":1}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"vless_url":"v","routing":{"split_apps":["a",2,"b"]}})",
         "invalid type: integer `2`, expected a string"},
        {R"({"vless_url":"v","routing":{"split_domains":"a.ru"}})",
         "invalid type: string \"a.ru\", expected a sequence"},
        {R"({"vless_url":"v","server_label":5})", "invalid type: integer `5`, expected a string"},
        {R"({"vless_url":"v","hwid":false})", "invalid type: boolean `false`, expected a string"},
        {R"({"vless_url":"v","sub_url":[]})", "invalid type: sequence, expected a string"},
        {R"({"vless_url":"v","client_config":{}})", "invalid type: map, expected a string"},
        // Keys are visited in byte order: `routing` < `vless_url`.
        {R"({"vless_url":5,"routing":5})",
         "invalid type: integer `5`, expected struct VpnRoutingOptions"},
        // ... and `hwid` < `routing` < `server_label`, whatever the text order.
        {R"({"server_label":1,"routing":2,"hwid":3})",
         "invalid type: integer `3`, expected a string"},
        // A wrong value is reported before a missing required field.
        {R"({"hwid":1})", "invalid type: integer `1`, expected a string"},
        // The last of repeated keys counts.
        {R"({"vless_url":"v","vless_url":7})", "invalid type: integer `7`, expected a string"},
        {R"("vless://x")", "invalid type: string \"vless://x\", expected struct VpnConnectArg"},
        {R"(null)", "invalid type: null, expected struct VpnConnectArg"},
        {R"(true)", "invalid type: boolean `true`, expected struct VpnConnectArg"},
        {R"(3)", "invalid type: integer `3`, expected struct VpnConnectArg"},
        {R"(-3.25)", "invalid type: floating point `-3.25`, expected struct VpnConnectArg"},
        // Array form.
        {R"([])", "invalid length 0, expected struct VpnConnectArg with 6 elements"},
        {R"(["v"])", "invalid length 1, expected struct VpnConnectArg with 6 elements"},
        {R"(["v",null,{},null,null,null,null])",
         "invalid length 7, expected fewer elements in array"},
        // Elements are converted before the length is judged.
        {R"(["v",null,{},null,null,5,null])", "invalid type: integer `5`, expected a string"},
        {R"([5])", "invalid type: integer `5`, expected a string"},
        {R"(["v",null,[true,false,false,"","","",[],[],false,1]])",
         "invalid length 10, expected fewer elements in array"},
        {R"(["v",null,[1]])", "invalid type: integer `1`, expected a boolean"},
    };
    // SCOPED_TRACE names the input, since several rows expect the same text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(connect_error(c.input), c.error);
    }
}

TEST(ReadRecord, ArrayForm) {
    // Two elements suffice, because server_label is the last field the array needs; the rest take
    // their defaults.
    const auto minimal = support::read_record(json::parse(R"(["v", null])"), connect_spec);
    ASSERT_TRUE(minimal.has_value()) << minimal.error();
    EXPECT_EQ(minimal->vless_url, "v");
    EXPECT_FALSE(minimal->server_label.has_value());
    expect_default_routing(minimal->routing);

    // A nested record inside an array may itself be an array in its own field order, so [true]
    // sets bypass_ru only.
    const auto full =
        support::read_record(json::parse(R"(["v","L",[true],"cfg","sub","id"])"), connect_spec);
    ASSERT_TRUE(full.has_value()) << full.error();
    EXPECT_EQ(full->server_label, "L");
    EXPECT_TRUE(full->routing.bypass_ru);
    EXPECT_FALSE(full->routing.kill_switch);
    EXPECT_EQ(full->client_config, "cfg");
    EXPECT_EQ(full->hwid, "id");

    const auto empty_routing = support::read_record(json::parse(R"(["v","L",[]])"), connect_spec);
    ASSERT_TRUE(empty_routing.has_value()) << empty_routing.error();
    expect_default_routing(empty_routing->routing);

    // All nine routing fields given by position, read with routing_spec directly.
    const auto nine = support::read_record(
        json::parse(R"([false,false,true,"quad9","","exclude",["d"],["a"],true])"), routing_spec);
    ASSERT_TRUE(nine.has_value()) << nine.error();
    EXPECT_TRUE(nine->kill_switch);
    EXPECT_EQ(nine->split_apps, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(nine->app_filter_external);
}

TEST(ReadRecord, StartErrors) {
    // Missing fields are reported in spec order, not key order. With tun_fd and vless_url present,
    // native_lib_dir is named even though files_dir sorts before it. Integers outside i32 are
    // invalid values, while any floating point, even 2.0, is an invalid type.
    const ErrorCase cases[] = {
        {R"({})", "missing field `tun_fd`"},
        {R"({"vless_url":"v","files_dir":"f","native_lib_dir":"n"})", "missing field `tun_fd`"},
        {R"({"tun_fd":3,"vless_url":"v"})", "missing field `native_lib_dir`"},
        {R"({"tun_fd":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        {R"({"tun_fd":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        {R"({"tun_fd":18446744073709551615})",
         "invalid value: integer `18446744073709551615`, expected i32"},
        {R"({"tun_fd":1.5})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"tun_fd":2.0})", "invalid type: floating point `2.0`, expected i32"},
        {R"({"tun_fd":1e2})", "invalid type: floating point `100.0`, expected i32"},
        {R"({"tun_fd":"3"})", "invalid type: string \"3\", expected i32"},
        {R"(["n"])", "invalid type: string \"n\", expected i32"},
        {R"([1,"n","f","v"])",
         "invalid length 4, expected struct AndroidVpnStartArg with 9 elements"},
        {R"([1,"n","f","v",null,{},null,null,null,0])",
         "invalid length 10, expected fewer elements in array"},
        {R"(7)", "invalid type: integer `7`, expected struct AndroidVpnStartArg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(start_error(c.input), c.error);
    }
}

TEST(ReadRecord, StartAccepted) {
    // Both ends of the i32 range are accepted: -2147483648 in object form and 2147483647 in array
    // form, where the fifth element fills server_label.
    const auto object = support::read_record(
        json::parse(
            R"({"tun_fd":-2147483648,"native_lib_dir":"n","files_dir":"f","vless_url":"v"})"),
        start_spec);
    ASSERT_TRUE(object.has_value()) << object.error();
    EXPECT_EQ(object->tun_fd, std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(object->server_label.has_value());

    const auto array =
        support::read_record(json::parse(R"([2147483647,"n","f","v","L"])"), start_spec);
    ASSERT_TRUE(array.has_value()) << array.error();
    EXPECT_EQ(array->tun_fd, 2147483647);
    EXPECT_EQ(array->server_label, "L");
    expect_default_routing(array->routing);
}

TEST(ReadRecord, ObjectKeysIterateInByteOrder) {
    // The reader relies on nlohmann::json keeping members in byte order (not insertion order,
    // not signed-char order): 0xC3 sorts after every ASCII key.
    const auto value = json::parse(R"({"é":1,"z":2,"Z":3,"a":4,"":5})");
    std::vector<std::string> keys;
    for (const auto& [key, member] : value.items()) keys.push_back(key);
    // The empty key comes first, then "Z" (0x5A) before "a" (0x61), and the two-byte "é" last.
    EXPECT_EQ(keys, (std::vector<std::string>{"", "Z", "a", "z", "é"}));
}

TEST(ReadRecord, RepeatedKeyKeepsLastValue) {
    // The parser keeps only the last of repeated keys, so the reader never sees the first one.
    const auto value = json::parse(R"({"vless_url":1,"vless_url":"second"})");
    EXPECT_EQ(value.size(), 1u);
    const auto arg = support::read_record(value, connect_spec);
    ASSERT_TRUE(arg.has_value()) << arg.error();
    EXPECT_EQ(arg->vless_url, "second");
}

struct DescribeCase {
    json value;
    const char* description;
};

TEST(DescribeJsonValue, Table) {
    const DescribeCase cases[] = {
        {json(), "null"},
        {json(true), "boolean `true`"},
        {json(false), "boolean `false`"},
        {json::parse("0"), "integer `0`"},
        {json::parse("-0"), "integer `0`"},  // an integer zero has no sign
        {json::parse("-5"), "integer `-5`"},
        {json::parse("18446744073709551615"), "integer `18446744073709551615`"},
        {json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
        {json(std::int64_t{-7}), "integer `-7`"},
        {json(std::uint64_t{7}), "integer `7`"},
        {json::parse("1.5"), "floating point `1.5`"},
        {json::parse("2.0"), "floating point `2.0`"},
        {json::parse("-0.0"), "floating point `-0.0`"},
        {json::parse("0.1"), "floating point `0.1`"},
        {json::parse("100e-2"), "floating point `1.0`"},
        {json::parse("1.25e-5"), "floating point `0.0000125`"},
        {json::parse("123456.789"), "floating point `123456.789`"},
        {json::parse("1e21"), "floating point `1000000000000000000000.0`"},
        // Beyond the integer kinds the parser falls back to a double.
        {json::parse("18446744073709551616"), "floating point `18446744073709552000.0`"},
        {json(0.30000000000000004), "floating point `0.30000000000000004`"},
        {json(std::numeric_limits<double>::quiet_NaN()), "floating point `NaN`"},
        {json(-std::numeric_limits<double>::infinity()), "floating point `-inf`"},
        {json(""), "string \"\""},
        {json("a\"b\\c"), "string \"a\\\"b\\\\c\""},
        {json("line\nnext\ttab\r\x01\x7f"), "string \"line\\nnext\\ttab\\r\\u{1}\\u{7f}\""},
        {json(std::string("a\0b", 3)), "string \"a\\0b\""},
        {json("привет é ✓"), "string \"привет é ✓\""},
        {json("\xC2\x85"), "string \"\\u{85}\""},
        {json("bad\xFF"), "string \"bad\xEF\xBF\xBD\""},
        {json::array({1}), "sequence"},
        {json::object(), "map"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(support::describe_json_value(c.value), c.description);
    }
}

TEST(FormatShortestDouble, ReadsBackAndKeepsFraction) {
    EXPECT_EQ(support::format_shortest_double(1e300).size(), 303u);  // "1", 300 zeros, ".0"
    EXPECT_EQ(support::format_shortest_double(1e300).substr(0, 3), "100");
    // 5e-324 is the smallest positive subnormal double: 323 zeros after the point, then its single
    // digit.
    EXPECT_EQ(support::format_shortest_double(5e-324), "0." + std::string(323, '0') + "5");
    // Each sample must read back to the same double, contain a "." and use no exponent.
    // 9007199254740993.0 is 2^53 + 1, which a double cannot hold, so the literal is already 2^53.
    const double samples[] = {1.0 / 3,
                              2.0 / 3,
                              1e-7,
                              123e45,
                              9007199254740993.0,
                              0.1 + 0.2,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(),
                              -1e-300,
                              4.35};
    for (double value : samples) {
        const std::string text = support::format_shortest_double(value);
        SCOPED_TRACE(text);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value);
        EXPECT_NE(text.find('.'), std::string::npos);
        EXPECT_EQ(text.find('e'), std::string::npos);
    }
}

TEST(ValueReaders, U16Range) {
    EXPECT_EQ(support::read_u16(json::parse("0")), 0);
    EXPECT_EQ(support::read_u16(json::parse("65535")), 65535);
    // Out-of-range integers (65536 and -1) are invalid values, while a float, even 80.0, or null
    // is an invalid type, the same split as for i32.
    EXPECT_EQ(support::read_u16(json::parse("65536")).error(),
              "invalid value: integer `65536`, expected u16");
    EXPECT_EQ(support::read_u16(json::parse("-1")).error(),
              "invalid value: integer `-1`, expected u16");
    EXPECT_EQ(support::read_u16(json::parse("80.0")).error(),
              "invalid type: floating point `80.0`, expected u16");
    EXPECT_EQ(support::read_u16(json()).error(), "invalid type: null, expected u16");
    EXPECT_EQ(support::read_i32(json(std::int64_t{-5})), -5);
}

TEST(ValueReaders, RecordListAndNestedList) {
    struct Target {
        std::string host;
        std::uint16_t port = 0;
    };
    struct Batch {
        std::vector<Target> targets;
    };
    // Both fields are required, so an element must be an object with both keys or an array of
    // exactly two elements.
    const support::RecordSpec<Target> target_spec{
        "PingArg",
        {support::field("host", &Target::host, Required::yes),
         support::field("port", &Target::port, Required::yes)}};
    const support::RecordSpec<Batch> batch_spec{
        "Batch", {support::nested_list("targets", &Batch::targets, target_spec)}};

    // Elements of one list may mix object and array form, and the extra key "x" is ignored.
    const auto batch = support::read_record(
        json::parse(R"({"targets":[{"host":"a","port":1,"x":0},["b",65535]]})"), batch_spec);
    ASSERT_TRUE(batch.has_value()) << batch.error();
    ASSERT_EQ(batch->targets.size(), 2u);
    EXPECT_EQ(batch->targets[1].port, 65535);

    // Errors from inside an element surface unchanged, with no index or path added.
    const ErrorCase cases[] = {
        {R"({"targets":{}})", "invalid type: map, expected a sequence"},
        {R"({"targets":[{"host":"a"}]})", "missing field `port`"},
        {R"({"targets":[{"host":"a","port":70000}]})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"targets":[["a"]]})", "invalid length 1, expected struct PingArg with 2 elements"},
        {R"({"targets":[["a",1,2]]})", "invalid length 3, expected fewer elements in array"},
        {R"({"targets":["a:1"]})", "invalid type: string \"a:1\", expected struct PingArg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = support::read_record(json::parse(c.input), batch_spec);
        // ASSERT_FALSE stops a row that unexpectedly parses before it reaches error().
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(ValueReaders, CustomFieldReader) {
    struct Pair {
        int doubled = 0;
    };
    // field_with takes a reader that turns a JSON value into the field's type, and that reader's
    // error text passes through as the record's error.
    const support::RecordSpec<Pair> spec{"Pair",
                                         {support::field_with(
                                             "n", &Pair::doubled,
                                             [](const json& v) -> support::JsonRead<int> {
                                                 const auto n = support::read_i32(v);
                                                 if (!n) return std::unexpected(n.error());
                                                 return *n * 2;
                                             },
                                             Required::yes)}};
    EXPECT_EQ(support::read_record(json::parse(R"({"n":21})"), spec)->doubled, 42);
    // In array form the custom reader gets the first element, true, so its i32 error is the one
    // reported.
    EXPECT_EQ(support::read_record(json::parse(R"([true])"), spec).error(),
              "invalid type: boolean `true`, expected i32");
}

}  // namespace
