/*
 * Rewrites a subscription's JSON configuration for this client as a fixed sequence of steps on one
 * json tree. patch_client_config parses the text and takes the route's text `final` as the main
 * group. It then patches DNS servers, drops DNS outbounds, sets the TUN inbound, localises rule
 * sets, fills empty groups, points the main selector at the chosen server and, for cascade nodes,
 * removes the geoip-ru direct rules. The helpers share no state; they edit through pointers into
 * the tree, and later steps read what earlier ones wrote, so the order matters. Diagnostic lines
 * go through the environment's callback.
 */
#include "vpn/client_config_patch.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "support/text.h"
#include "vpn/config_text_reader.h"
#include "vpn/singbox_config.h"

namespace vpn {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Returns a pointer into the tree, not a copy. It is null when `object` is not an object, the key
// is missing or the value is not a string. Callers read it before erasing that key.
const std::string* text_at(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

bool contains_text(const std::string* text, std::string_view needle) {
    return text != nullptr && text->find(needle) != std::string::npos;
}

// Prefixes the reader's error with the header's "не JSON" text; a parsed value of any JSON kind
// passes, and the object check comes later.
std::expected<json, std::string> parse_config(std::string_view text) {
    auto parsed = read_config_text(text);
    if (!parsed) return std::unexpected(fmt::format("не JSON: {}", parsed.error()));
    return parsed;
}

void write_stderr(std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); }

// Rebuilds the array from the elements the predicate rejects, moving them, so the order of the
// kept ones is unchanged. Callers check is_array first, and the result is always an array.
void erase_if(json& array, const auto& predicate) {
    json kept = json::array();
    for (auto& element : array) {
        if (!predicate(element)) kept.push_back(std::move(element));
    }
    array = std::move(kept);
}

// These return null unless `parent` is an object holding `key` with a value of the wanted kind;
// steps edit the section in place through the pointer.
json* object_at(json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_object() ? &*it : nullptr;
}

json* array_at(json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    const auto it = parent.find(key);
    return it != parent.end() && it->is_array() ? &*it : nullptr;
}

bool has_tag(const json& outbound, std::string_view tag) {
    const std::string* own = text_at(outbound, "tag");
    return own != nullptr && *own == tag;
}

// Only the first outbound with that tag is returned; later duplicates are never seen.
json* find_by_tag(json& outbounds, std::string_view tag) {
    for (auto& outbound : outbounds) {
        if (has_tag(outbound, tag)) return &outbound;
    }
    return nullptr;
}

// The typed fields for a legacy `address`. The system resolver ("local") and DHCP addresses
// have typed forms of their own in current sing-box, which rejects them as plain UDP servers;
// everything else is split by parse_dns_url.
void convert_legacy_address(json& server, const std::string& address) {
    const std::string_view text = support::trim_unicode_whitespace(address);
    constexpr std::string_view kDhcp = "dhcp://";
    if (text == "local") {
        server["type"] = "local";
        return;
    }
    if (text.starts_with(kDhcp)) {
        server["type"] = "dhcp";
        const std::string_view interface_name = text.substr(kDhcp.size());
        if (!interface_name.empty() && interface_name != "auto") {
            server["interface"] = std::string(interface_name);
        }
        return;
    }
    DnsAddress parsed = parse_dns_url(address);
    server["type"] = std::move(parsed.type);
    server["server"] = std::move(parsed.server);
    if (parsed.path) server["path"] = std::move(*parsed.path);
}

// local_tag names the DNS server that becomes the route's default_domain_resolver when the route
// names none.
struct DnsOutcome {
    std::optional<std::string> local_tag;
};

// Steps on dns.servers: legacy `address` to the typed form, direct detours dropped (their
// server becomes the local resolver), strategy lifted to dns.strategy.
DnsOutcome patch_dns(json& config, const std::vector<std::string>& direct_tags) {
    DnsOutcome outcome;
    json* dns = object_at(config, "dns");
    if (dns == nullptr) return outcome;
    json* servers = array_at(*dns, "servers");
    if (servers != nullptr && !servers->empty()) {
        std::optional<std::string> strategy;
        for (auto& server : *servers) {
            if (!server.is_object()) continue;
            // The first object server with a text strategy wins. "strategy" is chosen over
            // "address_strategy" whenever the key exists, so a non-text "strategy" yields nothing
            // from that server.
            if (!strategy) {
                const char* key = server.contains("strategy") ? "strategy" : "address_strategy";
                if (const std::string* value = text_at(server, key)) strategy = *value;
            }
            // Servers that already have a type keep their fields; only untyped servers with a text
            // address are converted.
            if (!server.contains("type")) {
                if (const std::string* address = text_at(server, "address")) {
                    convert_legacy_address(server, *address);
                }
            }
            // A detour naming a direct outbound is removed, and the tag of the first such server
            // is remembered.
            if (const std::string* detour = text_at(server, "detour")) {
                if (std::ranges::find(direct_tags, *detour) != direct_tags.end()) {
                    if (!outcome.local_tag) {
                        if (const std::string* tag = text_at(server, "tag")) {
                            outcome.local_tag = *tag;
                        }
                    }
                    server.erase("detour");
                }
            }
            // The legacy keys go from every object server, converted or not, after the strategy
            // and address have been read.
            for (const char* key :
                 {"address", "strategy", "address_strategy", "address_resolver"}) {
                server.erase(key);
            }
        }
        // An existing dns.strategy is never overwritten.
        if (strategy && !dns->contains("strategy")) (*dns)["strategy"] = *strategy;
    }
    // When no server had a direct detour, the first server's tag is the fallback. A non-object or
    // untagged first server leaves local_tag empty.
    if (!outcome.local_tag && servers != nullptr && !servers->empty()) {
        if (const std::string* tag = text_at(servers->front(), "tag")) outcome.local_tag = *tag;
    }
    return outcome;
}

void patch_rule_sets(json& route, const std::string& main_group, const PatchEnvironment& env) {
    json* rule_sets = array_at(route, "rule_set");
    if (rule_sets == nullptr) return;
    for (auto& rule_set : *rule_sets) {
        if (!rule_set.is_object()) continue;
        const std::string* tag_text = text_at(rule_set, "tag");
        const std::string* url_text = text_at(rule_set, "url");
        // Tag and url are lower-cased so matching ignores case. A missing one becomes empty and
        // matches nothing.
        const std::string tag = tag_text ? support::utf8_lower(*tag_text) : std::string();
        const std::string url = url_text ? support::utf8_lower(*url_text) : std::string();
        const char* local_file = nullptr;
        // geoip-ru is tested first, so a tag such as "geoip-ru-ads" maps to the geoip file. "ads"
        // matches anywhere in the tag, for example "my-ads-list".
        if (contains_text(&tag, "geoip-ru") || contains_text(&url, "geoip/ru.srs")) {
            local_file = "geoip-ru.srs";
        } else if (contains_text(&tag, "ads") || contains_text(&url, "category-ads-all.srs")) {
            local_file = "geosite-category-ads-all.srs";
        }
        if (local_file != nullptr) {
            const fs::path candidate =
                find_in_binaries(env.resource_folder, local_file, env.fallback_binaries);
            std::error_code ec;
            // The error_code overload does not throw; a filesystem error counts as a missing file,
            // and the rule set then stays as it was.
            if (fs::exists(candidate, ec)) {
                rule_set.erase("url");
                rule_set.erase("download_detour");
                rule_set.erase("update_interval");
                rule_set["type"] = "local";
                rule_set["format"] = "binary";
                rule_set["path"] = candidate.string();
            }
        }
        // Runs for every rule set, converted or not: a remote set without download_detour
        // downloads through the main group.
        const std::string* type = text_at(rule_set, "type");
        if (type != nullptr && *type == "remote" && !rule_set.contains("download_detour")) {
            rule_set["download_detour"] = main_group;
        }
    }
}

void fill_empty_groups(json& outbounds, const PatchEnvironment& env) {
    std::vector<std::string> url_tests;
    std::vector<std::string> proxies;
    for (const auto& outbound : outbounds) {
        const std::string* tag = text_at(outbound, "tag");
        // Untagged outbounds cannot be named as members and are skipped. An outbound without a
        // text type counts as a proxy.
        if (tag == nullptr || tag->empty()) continue;
        const std::string* type_text = text_at(outbound, "type");
        const std::string_view type = type_text ? std::string_view(*type_text) : "";
        if (type == "urltest") {
            url_tests.push_back(*tag);
        } else if (type != "dns" && type != "block" && type != "direct" && type != "selector") {
            proxies.push_back(*tag);
        }
    }
    for (auto& outbound : outbounds) {
        const std::string* type = text_at(outbound, "type");
        // Only selector and urltest groups whose members are missing, not an array, or empty are
        // filled.
        if (type == nullptr || (*type != "urltest" && *type != "selector")) continue;
        const auto members_it = outbound.find("outbounds");
        if (members_it != outbound.end() && members_it->is_array() && !members_it->empty()) {
            continue;
        }
        const std::string* tag_text = text_at(outbound, "tag");
        const std::string tag = tag_text ? *tag_text : std::string();
        json members = json::array();
        // Selectors get every urltest group except one sharing their own tag, then every proxy;
        // urltest groups get the proxies only. Example: urltest "auto" and proxies "a" and "b"
        // give an empty selector ["auto","a","b"] and an empty "auto" ["a","b"].
        if (*type == "selector") {
            for (const auto& url_test : url_tests) {
                if (tag_text == nullptr || url_test != tag) members.push_back(url_test);
            }
        }
        for (const auto& proxy : proxies) members.push_back(proxy);
        // With nothing to add, the group gets the literal tag "direct".
        if (members.empty()) members.push_back("direct");
        const std::size_t count = members.size();
        outbound["outbounds"] = std::move(members);
        // An untagged group is reported with an empty name.
        env.diagnostic(fmt::format(
            "[client-config] группа '{}' была пустой → заполнил {} аутбаундами\n", tag, count));
    }
}

void point_selector_at_server(json& outbounds, const ServerEndpoint& server,
                              const std::string& main_group, const PatchEnvironment& env) {
    std::optional<std::string> mapped;
    for (const auto& outbound : outbounds) {
        if (!outbound.is_object()) continue;
        const auto port = outbound.find("server_port");
        // The comparison follows the number's signedness, so a negative value never equals the
        // 16-bit port.
        if (port == outbound.end() || !port->is_number_integer()) continue;
        const bool port_matches = port->is_number_unsigned()
                                      ? port->get<std::uint64_t>() == server.port
                                      : port->get<std::int64_t>() == server.port;
        const std::string* host = text_at(outbound, "server");
        // The first outbound matching both host and port decides. If it has no text tag, the
        // search still stops and nothing is mapped.
        if (!port_matches || host == nullptr || *host != server.host) continue;
        if (const std::string* tag = text_at(outbound, "tag")) mapped = *tag;
        break;
    }
    if (!mapped) return;
    env.diagnostic(fmt::format("[client-config] выбранный сервер сопоставлен с '{}'\n", *mapped));
    for (auto& outbound : outbounds) {
        const std::string* type = text_at(outbound, "type");
        // Every selector tagged with the main group is updated, duplicates included. Example:
        // "PROXY" with ["auto"] and a match "nl-1" becomes ["auto","nl-1"] with default "nl-1".
        // The default is set even when the members are not an array.
        if (type == nullptr || *type != "selector" || !has_tag(outbound, main_group)) continue;
        if (json* members = array_at(outbound, "outbounds")) {
            const bool present = std::ranges::any_of(*members, [&](const json& member) {
                return member.is_string() && member.get_ref<const std::string&>() == *mapped;
            });
            if (!present) members->push_back(*mapped);
        }
        outbound["default"] = *mapped;
    }
}

// Only the main group's current default is examined, so a group with no default is never a
// cascade. The test is true when that outbound's tag contains "mobile" or its TLS server_name
// contains "ihc", both lower-cased.
bool is_cascade_node(json& outbounds, const std::string& main_group) {
    const json* group = find_by_tag(outbounds, main_group);
    if (group == nullptr) return false;
    const std::string* chosen = text_at(*group, "default");
    if (chosen == nullptr) return false;
    const json* node = find_by_tag(outbounds, *chosen);
    if (node == nullptr) return false;
    const std::string* tag = text_at(*node, "tag");
    const auto tls = node->find("tls");
    const std::string* server_name = tls != node->end() ? text_at(*tls, "server_name") : nullptr;
    const std::string lowered_tag = tag ? support::utf8_lower(*tag) : std::string();
    const std::string lowered_name =
        server_name ? support::utf8_lower(*server_name) : std::string();
    return lowered_tag.find("mobile") != std::string::npos ||
           lowered_name.find("ihc") != std::string::npos;
}

}  // namespace

std::vector<std::string> collect_direct_outbound_tags(const json& outbounds) {
    std::vector<std::string> tags;
    if (!outbounds.is_array()) return tags;
    for (const auto& outbound : outbounds) {
        const std::string* type = text_at(outbound, "type");
        const std::string* tag = text_at(outbound, "tag");
        if (type != nullptr && *type == "direct" && tag != nullptr) tags.push_back(*tag);
    }
    return tags;
}

void drop_dns_outbounds(json& outbounds) {
    if (!outbounds.is_array()) return;
    erase_if(outbounds, [](const json& outbound) {
        const std::string* type = text_at(outbound, "type");
        return type != nullptr && *type == "dns";
    });
}

// A rule whose outbound is the literal "direct" counts as soon as it has a domain or domain_suffix
// key, whatever the domains are. Otherwise its rule_set array must name a set containing
// "geoip-ru".
bool is_ru_direct_rule(const json& rule) {
    const std::string* outbound = text_at(rule, "outbound");
    if (outbound == nullptr || *outbound != "direct") return false;
    if (rule.contains("domain_suffix") || rule.contains("domain")) return true;
    const auto rule_set = rule.find("rule_set");
    if (rule_set == rule.end() || !rule_set->is_array()) return false;
    return std::ranges::any_of(*rule_set, [](const json& name) {
        return name.is_string() &&
               name.get_ref<const std::string&>().find("geoip-ru") != std::string::npos;
    });
}

// A rules value that is not an array is left untouched.
void drop_ru_direct_rules(json& rules) {
    if (rules.is_array()) erase_if(rules, is_ru_direct_rule);
}

void drop_local_dns_rules(json& rules) {
    if (!rules.is_array()) return;
    erase_if(rules, [](const json& rule) {
        const std::string* server = text_at(rule, "server");
        return server != nullptr && *server == "dns-local";
    });
}

std::expected<json, std::string> patch_client_config(std::string_view config_text,
                                                     const std::optional<ServerEndpoint>& server,
                                                     bool kill_switch,
                                                     const PatchEnvironment& environment) {
    // A copy, so the default stderr writer can be installed without changing the caller's
    // environment.
    PatchEnvironment env = environment;
    if (!env.diagnostic) env.diagnostic = write_stderr;

    auto parsed = parse_config(config_text);
    if (!parsed) return std::unexpected(parsed.error());
    json config = std::move(*parsed);
    if (!config.is_object()) return std::unexpected(std::string("ожидался JSON-объект"));

    // These pointers stay in use to the end; later steps add or replace other keys of config but
    // never replace "outbounds" or "route".
    json* outbounds = array_at(config, "outbounds");
    if (outbounds == nullptr || outbounds->empty()) {
        return std::unexpected(std::string("нет outbounds"));
    }
    json* route = object_at(config, "route");
    if (route == nullptr) return std::unexpected(std::string("нет route"));
    const std::string* final_text = text_at(*route, "final");
    // Example: a route without a text "final" uses "PROXY" as the main group.
    const std::string main_group = final_text ? *final_text : std::string("PROXY");

    const std::vector<std::string> direct_tags = collect_direct_outbound_tags(*outbounds);
    // patch_dns needs the direct tags, and its local_tag is used below as the route's default
    // resolver.
    const DnsOutcome dns = patch_dns(config, direct_tags);
    drop_dns_outbounds(*outbounds);
    // Any inbounds of the subscription are replaced by the single TUN inbound.
    config["inbounds"] = json::array({tun_inbound(kill_switch)});
    patch_rule_sets(*route, main_group, env);
    // A resolver the route already names is kept.
    if (!route->contains("default_domain_resolver") && dns.local_tag) {
        (*route)["default_domain_resolver"] = *dns.local_tag;
    }
    (*route)["auto_detect_interface"] = true;
    config["log"] = json{{"level", "info"}, {"timestamp", true}};
    fill_empty_groups(*outbounds, env);
    if (server) point_selector_at_server(*outbounds, *server, main_group, env);

    // This comes after the selector is pointed at the server, since the check reads the group's
    // default.
    if (is_cascade_node(*outbounds, main_group)) {
        if (json* rules = array_at(*route, "rules")) drop_ru_direct_rules(*rules);
        if (json* dns_section = object_at(config, "dns")) {
            if (json* rules = array_at(*dns_section, "rules")) drop_local_dns_rules(*rules);
        }
        env.diagnostic("[client-config] каскадный узел → RU-правила убраны (RU идёт через IHC)\n");
    }

    // The IP-check rule goes right before the first geoip-ru direct rule, so those domains use the
    // main group. With no such rule, for example after removal for a cascade node, nothing is
    // inserted.
    if (json* rules = array_at(*route, "rules")) {
        const auto first_ru = std::ranges::find_if(*rules, is_ru_direct_rule);
        if (first_ru != rules->end()) {
            rules->insert(first_ru,
                          json{{"domain_suffix", ip_check_domains()}, {"outbound", main_group}});
        }
    }
    return config;
}

}  // namespace vpn
