// The subscription patcher on a generated 5 MB subscription configuration: parsing and patching,
// and serialising the result as the configuration writer does. Prints figures only.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "timing.h"
#include "vpn/client_config_patch.h"
#include "vpn/config_text_reader.h"
#include "vpn/core_files.h"

namespace {

using nlohmann::json;

// A subscription of many reality nodes in one selector and one url-test group, with large
// Russian direct rules, a legacy DNS section and remote rule sets, padded to about `bytes`.
std::string make_subscription(std::size_t bytes) {
    // outbounds collects the generated node entries and tags their tags in the same order; the
    // group entries are put in front of the nodes only after the loop.
    json outbounds = json::array();
    json tags = json::array();
    json route_rules =
        json::array({json{{"action", "sniff"}}, json{{"protocol", "dns"}, {"action", "hijack-dns"}},
                     json{{"ip_is_private", true}, {"outbound", "direct"}}});
    json domains = json::array();
    // The 20000 domain suffixes make the direct rule large, alongside the three small rules at the
    // front and the rule set rule that follows.
    for (int i = 0; i < 20000; ++i) domains.push_back(fmt::format("site{}.example.ru", i));
    route_rules.push_back(json{{"domain_suffix", domains}, {"outbound", "direct"}});
    route_rules.push_back(json{{"rule_set", {"geoip-ru"}}, {"outbound", "direct"}});
    json doc{
        {"dns",
         {{"servers",
           {{{"tag", "dns-remote"}, {"address", "https://1.1.1.1/dns-query"}, {"detour", "PROXY"}},
            {{"tag", "dns-local"},
             {"address", "tls://77.88.8.8"},
             {"detour", "direct"},
             {"strategy", "ipv4_only"}}}},
          {"rules", {{{"domain_suffix", {"ru"}}, {"server", "dns-local"}}}}}},
        {"inbounds", {{{"type", "mixed"}, {"listen_port", 2080}}}},
        {"route",
         {{"final", "PROXY"},
          {"rules", route_rules},
          {"rule_set",
           {{{"type", "remote"}, {"tag", "geoip-ru"}, {"url", "https://r.example/geoip/ru.srs"}},
            {{"type", "remote"},
             {"tag", "geosite-youtube"},
             {"url", "https://r.example/youtube.srs"}}}}}}};
    // Nodes are added until the document reaches the target size, checking only every 256 nodes
    // because each check copies and serialises the whole document.
    int i = 0;
    while (true) {
        const std::string tag = fmt::format("node-{:05}", i);
        outbounds.push_back(json{{"type", "vless"},
                                 {"tag", tag},
                                 {"server", fmt::format("n{}.example.net", i)},
                                 {"server_port", 443},
                                 {"uuid", "0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11"},
                                 {"flow", "xtls-rprx-vision"},
                                 {"tls",
                                  {{"enabled", true},
                                   {"server_name", "www.example.org"},
                                   {"utls", {{"enabled", true}, {"fingerprint", "chrome"}}},
                                   {"reality",
                                    {{"enabled", true},
                                     {"public_key", "Jd8qL0wYv3nq9yZkR2xTQm5bF1cH7sP4uE6aN0gV3kA"},
                                     {"short_id", "6ba85179e30d4fc2"}}}}}});
        tags.push_back(tag);
        ++i;
        if (i % 256 == 0) {
            json trial = doc;
            trial["outbounds"] = outbounds;
            // The trial has no selector yet, so 40 bytes per tag are added as an estimate of its
            // tag list. With bytes = 5 << 20 the loop stops at the first multiple of 256 nodes
            // whose estimate reaches 5242880.
            if (trial.dump(2).size() + 40 * tags.size() >= bytes) break;
        }
    }
    // The selector lists every node tag, the urltest group starts empty, and the direct and
    // dns-out entries follow. The nodes are moved in after these four, and outbounds is not read
    // again.
    json groups = json::array(
        {json{{"type", "selector"}, {"tag", "PROXY"}, {"outbounds", tags}},
         json{{"type", "urltest"}, {"tag", "auto"}, {"outbounds", json::array()}},
         json{{"type", "direct"}, {"tag", "direct"}}, json{{"type", "dns"}, {"tag", "dns-out"}}});
    for (auto& outbound : outbounds) groups.push_back(std::move(outbound));
    doc["outbounds"] = std::move(groups);
    // dump(2) gives the indented text the patcher is measured on.
    return doc.dump(2);
}

using bench::measure;

}  // namespace

int main() {
    // 5u << 20 is 5242880 bytes, printed below in units of 1 << 20.
    const std::string text = make_subscription(5u << 20);
    std::printf("subscription configuration: %.2f MB\n",
                static_cast<double>(text.size()) / (1 << 20));
    // The environment has an empty first member, the path "/nonexistent" and a callback that
    // ignores the string view it receives.
    const vpn::PatchEnvironment env{{}, "/nonexistent", [](std::string_view) {}};
    // This matches the server field of the generated node-00777.
    const vpn::ServerEndpoint server{"n777.example.net", 443};
    // sink adds up a size from every measured call, so each result is used, and it is printed as
    // the checksum at the end.
    std::size_t sink = 0;
    measure("json::parse alone (for comparison)", 15,
            [&] { sink += nlohmann::json::parse(text).size(); });
    measure("read_config_text alone", 15, [&] { sink += vpn::read_config_text(text)->size(); });
    measure("patch_client_config (parse + patch)", 15, [&] {
        // A failed patch adds 0, so the loop keeps timing it; the error only surfaces in the
        // untimed call below.
        const auto patched = vpn::patch_client_config(text, server, true, env);
        sink += patched ? patched->size() : 0;
    });
    // This untimed patch gives config_file_text its input; on failure the error text is printed
    // and the program exits with 1.
    const auto patched = vpn::patch_client_config(text, server, true, env);
    if (!patched) {
        std::printf("patch failed: %s\n", patched.error().c_str());
        return 1;
    }
    measure("config_file_text of the patched document", 15,
            [&] { sink += vpn::config_file_text(*patched).size(); });
    // The checksum is printed so the accumulated sizes are read.
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
