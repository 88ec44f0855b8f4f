/*
 * Drives patch_client_config through a small wrapper that captures the returned document or error
 * text together with every log line the patch emits. The results are checked against golden files
 * or inline JSON. Tests cover mapping a chosen server onto selector groups, choosing local or
 * remote rule sets, dropping Russian direct rules for cascade nodes, and filling empty groups.
 * They also cover rewriting DNS servers, placing the IP-check rule, and the exact error texts for
 * bad input. Outputs that embed the machine-specific resource folder get a placeholder before
 * comparison, so goldens stay the same on every machine.
 */
#include "vpn/client_config_patch.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "golden.h"
#include "vpn/singbox_config.h"

namespace vpn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vpn_test::data_path;
using vpn_test::expect_golden;
using vpn_test::read_text;

// The folder holding binaries/ with both rule-set files, in the source tree.
const fs::path kResources = data_path("patch/resources");

// Outcome of one patch call: the patched document or its error text, plus the log lines in the
// order the patch emitted them.
struct Patched {
    std::expected<json, std::string> result;
    std::vector<std::string> lines;
};

// Builds a PatchEnvironment from the resource and fallback folders and runs one patch. The
// resource folder defaults to empty and the fallback to /nonexistent, so a test that passes
// neither looks for rule-set files only in those two places.
Patched patch(std::string_view text, std::optional<ServerEndpoint> server = std::nullopt,
              bool kill_switch = false, fs::path resource = {},
              fs::path fallback = "/nonexistent") {
    Patched out;
    // env lives only for this call, so the callback that captures out by reference cannot be used
    // after out is returned.
    PatchEnvironment env{std::move(resource), std::move(fallback),
                         [&out](std::string_view line) { out.lines.emplace_back(line); }};
    out.result = patch_client_config(text, server, kill_switch, env);
    return out;
}

// Local rule-set paths name machine-specific folders; goldens hold placeholders instead.
json with_placeholders(const json& doc, const fs::path& folder, std::string_view placeholder) {
    // Replacing inside the dumped text reaches the folder in any string at any depth. For example
    // "<folder>/binaries/geoip-ru.srs" becomes "<resource>/binaries/geoip-ru.srs". Each search
    // resumes at the position where the placeholder was inserted.
    std::string text = doc.dump();
    const std::string from = folder.string();
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        text.replace(at, from.size(), placeholder);
    }
    // Parsing the edited text again yields a json value, so it can go to expect_golden like an
    // unmodified document.
    return json::parse(text);
}

// Read once during static initialization and shared by every subscription test below.
const std::string kSubscription = read_text(data_path("patch/subscription.input.json"));

TEST(PatchClientConfig, SubscriptionWithLocalRuleSets) {
    // The endpoint matches the outbound tagged 'de-1', the kill switch is on, and the resource
    // folder holds both rule-set files. The golden therefore shows local rule sets under the
    // placeholder, and the mapping is the only log line.
    const auto out = patch(kSubscription, ServerEndpoint{"203.0.113.20", 8443}, true, kResources);
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    expect_golden(with_placeholders(*out.result, kResources, "<resource>"),
                  "patch/subscription.local.expected.json");
    EXPECT_EQ(out.lines,
              std::vector<std::string>{"[client-config] выбранный сервер сопоставлен с 'de-1'\n"});
}

TEST(PatchClientConfig, SubscriptionWithoutRuleSetFilesStaysRemote) {
    // A folder this test never creates, passed as both resource and fallback, so no rule-set file
    // is found and the golden keeps the remote rule sets. With no server given, nothing is mapped
    // and nothing is logged.
    const fs::path empty = fs::temp_directory_path() / "vpn-patch-no-resources";
    const auto out = patch(kSubscription, std::nullopt, false, empty, empty);
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    expect_golden(*out.result, "patch/subscription.remote.expected.json");
    EXPECT_TRUE(out.lines.empty());
}

TEST(PatchClientConfig, RuleSetsFoundInTheDevelopmentFallback) {
    // Without a resource folder the files are looked up directly in the fallback folder, not in a
    // binaries subfolder of it, so the fallback here points straight at binaries.
    const fs::path fallback = kResources / "binaries";
    const auto out = patch(kSubscription, std::nullopt, false, {}, fallback);
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    const json& sets = (*out.result)["route"]["rule_set"];
    // A local rule set keeps its tag, takes the binary format and gets the absolute file path. The
    // third rule set, for which the folder holds no file, stays remote.
    EXPECT_EQ(sets[0], (json{{"type", "local"},
                             {"tag", "geoip-ru"},
                             {"format", "binary"},
                             {"path", (fallback / "geoip-ru.srs").string()}}));
    EXPECT_EQ(sets[1]["path"], (fallback / "geosite-category-ads-all.srs").string());
    EXPECT_EQ(sets[2]["type"], "remote");
    // A resource folder without the file falls back too.
    const auto other = patch(kSubscription, std::nullopt, false, fallback, fallback);
    // With the fallback used as the resource folder, the lookup tries binaries/binaries/…, which
    // is absent. It then ends in the fallback and gives the identical rule-set list.
    EXPECT_EQ((*other.result)["route"]["rule_set"], sets);
}

TEST(PatchClientConfig, CascadeNodeDropsTheRussianDirectRules) {
    const std::string text = read_text(data_path("patch/cascade.input.json"));
    // The endpoint maps to 'NL-Mobile-1', which the patch treats as a cascade node. It logs a
    // second line and removes the Russian direct rules, as the golden records.
    const auto out = patch(text, ServerEndpoint{"nl-m.example.net", 443}, false, kResources);
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    expect_golden(with_placeholders(*out.result, kResources, "<resource>"),
                  "patch/cascade.expected.json");
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "[client-config] выбранный сервер сопоставлен с 'NL-Mobile-1'\n",
                  "[client-config] каскадный узел → RU-правила убраны (RU идёт через IHC)\n"}));

    // Without the mapping the default stays on the ordinary node: rules kept, IP-check rule added
    // ahead of the first Russian direct rule, with the main group as its outbound.
    const auto plain = patch(text, ServerEndpoint{"nowhere.example", 443});
    ASSERT_TRUE(plain.result.has_value());
    EXPECT_TRUE(plain.lines.empty());
    const json& rules = (*plain.result)["route"]["rules"];
    // Six rules: the input's rules plus the IP-check rule inserted at index 1. The gosuslugi.ru
    // direct rule shifts to index 2, and all three DNS rules remain.
    ASSERT_EQ(rules.size(), 6u);
    EXPECT_EQ(rules[1], (json{{"domain_suffix", ip_check_domains()}, {"outbound", "select"}}));
    EXPECT_EQ(rules[2]["domain"], json::array({"gosuslugi.ru"}));
    EXPECT_EQ((*plain.result)["dns"]["rules"].size(), 3u);
}

TEST(PatchClientConfig, CascadeByServerName) {
    // No server endpoint is given here. The selector's default 'x' carries a tls.server_name that
    // marks it as a cascade node, so the Russian direct rule and the DNS rule using dns-local are
    // dropped, leaving one log line.
    const auto out = patch(R"({
        "outbounds": [{"type": "selector", "tag": "PROXY", "outbounds": ["x"], "default": "x"},
                      {"type": "vless", "tag": "x", "tls": {"server_name": "Node.IHC.example"}}],
        "route": {"rules": [{"outbound": "direct", "domain_suffix": ["ru"]}]},
        "dns": {"rules": [{"server": "dns-local"}, {"server": "other"}]}})");
    ASSERT_TRUE(out.result.has_value());
    EXPECT_EQ((*out.result)["route"]["rules"], json::array());
    EXPECT_EQ((*out.result)["dns"]["rules"], json::parse(R"([{"server":"other"}])"));
    EXPECT_EQ(out.lines.size(), 1u);
}

TEST(PatchClientConfig, EmptyGroupsAreFilled) {
    const auto out = patch(read_text(data_path("patch/empty_groups.input.json")));
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    expect_golden(*out.result, "patch/empty_groups.expected.json");
    // Each line names the group and how many outbounds filled it; a group without a tag is logged
    // with an empty name.
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "[client-config] группа 'PROXY' была пустой → заполнил 5 аутбаундами\n",
                  "[client-config] группа 'auto' была пустой → заполнил 3 аутбаундами\n",
                  "[client-config] группа 'fast' была пустой → заполнил 3 аутбаундами\n",
                  "[client-config] группа '' была пустой → заполнил 5 аутбаундами\n"}));

    // The only other outbound is direct, tagged 'd', yet the selector is filled with the literal
    // name 'direct', not with that tag.
    const auto lonely =
        patch(R"({"outbounds":[{"type":"selector","tag":"s"},{"type":"direct","tag":"d"}],
                                 "route":{}})");
    ASSERT_TRUE(lonely.result.has_value());
    EXPECT_EQ((*lonely.result)["outbounds"][0]["outbounds"], json::array({"direct"}));
    EXPECT_EQ(lonely.lines,
              std::vector<std::string>{
                  "[client-config] группа 's' была пустой → заполнил 1 аутбаундами\n"});
}

TEST(PatchClientConfig, DnsServerRules) {
    struct Case {
        const char* name;
        const char* dns;
        const char* expected_dns;
        const char* resolver;  // route.default_domain_resolver afterwards, or nullptr
    };
    // Legacy address URLs turn into a type plus server, and legacy per-server fields are removed.
    // A detour to the direct outbound 'd' is dropped. The section's strategy wins; otherwise the
    // first server with a text strategy, or an address_strategy when strategy is absent, supplies
    // one. Across the cases the resolver is the first server's tag, and none is set when that
    // server has no tag or the list is empty.
    const std::vector<Case> cases = {
        {"legacy tls server with a direct detour",
         R"({"servers":[{"tag":"loc","address":"tls://1.1.1.1:853/x","strategy":"ipv4_only","detour":"d"}]})",
         R"({"servers":[{"tag":"loc","type":"tls","server":"1.1.1.1:853"}],"strategy":"ipv4_only"})",
         "loc"},
        {"typed server keeps its fields and loses the legacy ones",
         R"({"servers":[{"tag":"t","type":"https","server":"s","path":"/p","address":"udp://x",
                          "strategy":"prefer_ipv4","address_strategy":"x","address_resolver":"r"}]})",
         R"({"servers":[{"tag":"t","type":"https","server":"s","path":"/p"}],"strategy":"prefer_ipv4"})",
         "t"},
        {"detour to a non-direct outbound stays; first server becomes the resolver",
         R"({"servers":[{"tag":"a","address":"8.8.8.8","detour":"p"},{"tag":"b","address":"1.1.1.1"}]})",
         R"({"servers":[{"tag":"a","type":"udp","server":"8.8.8.8","detour":"p"},
                        {"tag":"b","type":"udp","server":"1.1.1.1"}]})",
         "a"},
        {"the section's own strategy wins; address_strategy is used when strategy is absent",
         R"({"strategy":"prefer_ipv6","servers":[{"tag":"a","address_strategy":"ipv4_only"}]})",
         R"({"strategy":"prefer_ipv6","servers":[{"tag":"a"}]})", "a"},
        {"a present non-text strategy hides address_strategy; the next server supplies one",
         R"({"servers":[{"strategy":null,"address_strategy":"ipv4_only"},{"tag":"b","strategy":"prefer_ipv4"}]})",
         R"({"servers":[{},{"tag":"b"}],"strategy":"prefer_ipv4"})", nullptr},
        {"second direct detour: only the first one chooses the resolver",
         R"({"servers":[{"tag":"x","detour":"d"},{"tag":"y","detour":"d"}]})",
         R"({"servers":[{"tag":"x"},{"tag":"y"}]})", "x"},
        {"empty server list", R"({"servers":[]})", R"({"servers":[]})", nullptr},
        {"system and DHCP resolvers take their own types",
         R"({"servers":[{"tag":"sys","address":"local","detour":"d"},
                        {"tag":"dh","address":"dhcp://auto"},{"tag":"dh2","address":"dhcp://eth0"}]})",
         R"({"servers":[{"tag":"sys","type":"local"},{"tag":"dh","type":"dhcp"},
                        {"tag":"dh2","type":"dhcp","interface":"eth0"}]})",
         "sys"},
    };
    for (const auto& c : cases) {
        // Each case's dns text is spliced in verbatim beside one direct outbound tagged d and an
        // empty route.
        const std::string text = std::string(R"({"outbounds":[{"type":"direct","tag":"d"}],)") +
                                 R"("route":{},"dns":)" + c.dns + "}";
        const auto out = patch(text);
        ASSERT_TRUE(out.result.has_value()) << c.name << ": " << out.result.error();
        EXPECT_EQ((*out.result)["dns"], json::parse(c.expected_dns)) << c.name;
        const json& route = (*out.result)["route"];
        if (c.resolver) {
            // value() with an empty default makes a missing key fail the comparison instead of
            // throwing.
            EXPECT_EQ(route.value("default_domain_resolver", ""), c.resolver) << c.name;
        } else {
            EXPECT_FALSE(route.contains("default_domain_resolver")) << c.name;
        }
    }
}

TEST(PatchClientConfig, SelectorMapping) {
    const char* text = R"({
        "outbounds": [
            {"type": "selector", "tag": "PROXY", "outbounds": ["a"]},
            {"type": "selector", "tag": "PROXY", "outbounds": ["b"]},
            {"type": "urltest", "tag": "PROXY", "outbounds": ["a"]},
            {"type": "vless", "tag": "a", "server": "h", "server_port": 443},
            {"type": "vless", "tag": "b", "server": "h", "server_port": 8443},
            {"type": "vless", "tag": "c", "server": "h", "server_port": 8443}],
        "route": {}})";
    // Endpoint h:8443 matches b and c, and b comes first, so b is mapped. Both selectors tagged
    // PROXY get default b, and the first one gains b as a member. The urltest group with the same
    // tag is left unchanged.
    auto out = patch(text, ServerEndpoint{"h", 8443});
    ASSERT_TRUE(out.result.has_value());
    const json& outbounds = (*out.result)["outbounds"];
    EXPECT_EQ(outbounds[0], json::parse(R"({"type":"selector","tag":"PROXY","outbounds":["a","b"],
                                            "default":"b"})"));
    EXPECT_EQ(outbounds[1], json::parse(R"({"type":"selector","tag":"PROXY","outbounds":["b"],
                                            "default":"b"})"));
    EXPECT_EQ(outbounds[2], json::parse(R"({"type":"urltest","tag":"PROXY","outbounds":["a"]})"));
    // Already a member: not appended twice.
    out = patch(text, ServerEndpoint{"h", 443});
    EXPECT_EQ((*out.result)["outbounds"][0]["outbounds"], json::array({"a"}));
    EXPECT_EQ((*out.result)["outbounds"][0]["default"], "a");
    // Host compared exactly.
    out = patch(text, ServerEndpoint{"H", 443});
    EXPECT_FALSE((*out.result)["outbounds"][0].contains("default"));
    // Without a match the mapping log line is absent as well.
    EXPECT_TRUE(out.lines.empty());
}

TEST(PatchClientConfig, IpCheckRuleGoesAheadOfTheFirstRussianDirectRule) {
    // The first Russian direct rule sits at index 3, behind sniff, hijack-dns and the private-IP
    // rule. The IP-check rule takes index 3 and pushes it to 4. With no selector group among the
    // outbounds, the new rule names PROXY, whereas the cascade test's group gave 'select'.
    const auto out = patch(R"({"outbounds":[{"type":"direct","tag":"direct"}],"route":{"rules":[
        {"action":"sniff"},{"protocol":"dns","action":"hijack-dns"},
        {"ip_is_private":true,"outbound":"direct"},
        {"domain_suffix":["ru"],"outbound":"direct"},
        {"rule_set":["geoip-ru"],"outbound":"direct"}]}})");
    ASSERT_TRUE(out.result.has_value());
    const json& rules = (*out.result)["route"]["rules"];
    ASSERT_EQ(rules.size(), 6u);
    EXPECT_EQ(rules[3], (json{{"domain_suffix", ip_check_domains()}, {"outbound", "PROXY"}}));
    EXPECT_EQ(rules[4]["domain_suffix"], json::array({"ru"}));

    // No Russian direct rule: nothing added.
    const auto none = patch(R"({"outbounds":[{"type":"direct","tag":"direct"}],
        "route":{"rules":[{"rule_set":["geoip-ru"],"outbound":"proxy"}]}})");
    EXPECT_EQ((*none.result)["route"]["rules"].size(), 1u);
}

// Remote rule sets download through the main group, so a configuration whose group is not
// named "PROXY" never points a download at an outbound it does not have.
TEST(PatchClientConfig, RemoteRuleSetsDownloadThroughTheMainGroup) {
    // Only the rule set whose type is exactly 'remote' gains download_detour, set to the group
    // 'main'. 'Remote' differs in case and is left untouched.
    const auto out = patch(R"({"outbounds":[{"type":"selector","tag":"main","outbounds":["a"]}],
        "route":{"final":"main","rule_set":[{"type":"remote","tag":"yt","url":"https://r/yt.srs"},
                                             {"type":"Remote","tag":"b"}]}})");
    ASSERT_TRUE(out.result.has_value());
    EXPECT_EQ((*out.result)["route"]["rule_set"], json::parse(R"([
        {"type":"remote","tag":"yt","url":"https://r/yt.srs","download_detour":"main"},
        {"type":"Remote","tag":"b"}])"));
}

TEST(PatchClientConfig, HostileShapesArePassedOver) {
    // The malformed entries in this input are skipped without failing the patch, so a value is
    // still returned and matches the golden.
    const auto out = patch(read_text(data_path("patch/hostile.input.json")),
                           ServerEndpoint{"h.example", 443}, false, kResources);
    ASSERT_TRUE(out.result.has_value()) << out.result.error();
    expect_golden(with_placeholders(*out.result, kResources, "<resource>"),
                  "patch/hostile.expected.json");
    // The first outbound matching the server has no tag, so nothing is mapped.
    EXPECT_EQ(out.lines,
              (std::vector<std::string>{
                  "[client-config] группа 'PROXY' была пустой → заполнил 5 аутбаундами\n"}));
}

TEST(PatchClientConfig, ErrorTexts) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"[]", "ожидался JSON-объект"},
        {"\"x\"", "ожидался JSON-объект"},
        {"null", "ожидался JSON-объект"},
        {"12", "ожидался JSON-объект"},
        {R"({"route":{}})", "нет outbounds"},
        {R"({"outbounds":[],"route":{}})", "нет outbounds"},
        {R"({"outbounds":{"a":1},"route":{}})", "нет outbounds"},
        {R"({"outbounds":[1]})", "нет route"},
        {R"({"outbounds":[1],"route":[]})", "нет route"},
        {R"({"outbounds":[1],"route":"r"})", "нет route"},
        {std::string(129, '[') + std::string(129, ']'),
         "не JSON: recursion limit exceeded at line 1 column 129"},
        {"{\"a\":\n  " + std::string(200, '['),
         "не JSON: recursion limit exceeded at line 2 column 130"},
    };
    for (const auto& c : cases) {
        const auto out = patch(c.text);
        ASSERT_FALSE(out.result.has_value()) << c.text.substr(0, 40);
        EXPECT_EQ(out.result.error(), c.error) << c.text.substr(0, 40);
    }
    // Empty input, truncated text, a trailing comma, a byte that is not UTF-8 and a cut-off
    // literal all fail with the same reading prefix.
    for (const std::string bad : {"", "{", "{\"outbounds\":[1],}", "{\"a\":\"\xff\"}", "nul"}) {
        const auto out = patch(bad);
        ASSERT_FALSE(out.result.has_value()) << bad;
        EXPECT_TRUE(out.result.error().starts_with("не JSON: ")) << out.result.error();
    }
    // Brackets inside texts don't count as nesting.
    const auto quoted =
        patch(R"({"outbounds":[{"tag":")" + std::string(300, '[') + R"("}],"route":{}})");
    // 300 '[' would pass the 128-level cap if counted, so success here shows that string contents
    // are not scanned for depth.
    EXPECT_TRUE(quoted.result.has_value());
}

TEST(PatchClientConfig, SyntaxErrorNamesLineAndColumn) {
    const auto out = patch("{\n  \"outbounds\": [1,]\n}");
    ASSERT_FALSE(out.result.has_value());
    EXPECT_EQ(out.result.error(), "не JSON: expected value at line 2 column 19");
    // A number the reader cannot hold is a reading error, not an escaping exception.
    EXPECT_EQ(patch(R"({"outbounds":[{"server_port":1e400}],"route":{}})").result.error(),
              "не JSON: number out of range at line 1 column 30");
}

TEST(RuleHelpers, RussianDirectRulesAndDnsLocalRules) {
    // A rule qualifies only with outbound exactly 'direct', plus either any domain or
    // domain_suffix key (even null or empty) or a rule_set array holding a text that contains
    // lower-case 'geoip-ru'. Non-text items are skipped, a string rule_set, ip_cidr alone and
    // non-objects do not qualify.
    EXPECT_TRUE(is_ru_direct_rule(json::parse(R"({"outbound":"direct","domain":null})")));
    EXPECT_TRUE(is_ru_direct_rule(json::parse(R"({"outbound":"direct","domain_suffix":[]})")));
    EXPECT_TRUE(
        is_ru_direct_rule(json::parse(R"({"outbound":"direct","rule_set":[1,"my-geoip-ru-v2"]})")));
    EXPECT_FALSE(
        is_ru_direct_rule(json::parse(R"({"outbound":"direct","rule_set":["GEOIP-RU"]})")));
    EXPECT_FALSE(is_ru_direct_rule(json::parse(R"({"outbound":"direct","rule_set":"geoip-ru"})")));
    EXPECT_FALSE(is_ru_direct_rule(json::parse(R"({"outbound":"Direct","domain":["a"]})")));
    EXPECT_FALSE(
        is_ru_direct_rule(json::parse(R"({"outbound":"direct","ip_cidr":["1.0.0.0/8"]})")));
    EXPECT_FALSE(is_ru_direct_rule(json::parse(R"(["outbound","direct"])")));

    json outbounds = json::parse(R"([{"type":"dns","tag":"a"},{"type":"direct","tag":"d"},7,
                                     {"type":"dns"},{"type":"direct","tag":"e"},{"type":"direct"}])");
    // Tags of direct objects come in order; untagged entries and non-objects are skipped.
    EXPECT_EQ(collect_direct_outbound_tags(outbounds), (std::vector<std::string>{"d", "e"}));
    // Removes every object of type dns, tagged or not, and leaves the number and the direct
    // entries in their order.
    drop_dns_outbounds(outbounds);
    EXPECT_EQ(outbounds, json::parse(R"([{"type":"direct","tag":"d"},7,{"type":"direct","tag":"e"},
                                         {"type":"direct"}])"));
}

}  // namespace
}  // namespace vpn
