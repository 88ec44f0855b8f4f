// Arbitrary text as a resolver address (the custom DNS setting, a subscription's legacy
// `address`). The split must be one of sing-box's server types; a scheme's host stops at the
// first slash and only an https address keeps a path; surrounding white space changes nothing;
// and an https address is given back whole by its host and path.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "support/text.h"
#include "vpn/singbox_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const vpn::DnsAddress address = vpn::parse_dns_url(text);
    static const std::set<std::string> kTypes{"https", "tls", "quic", "udp", "tcp"};
    if (!kTypes.contains(address.type)) std::abort();

    const std::string_view trimmed = support::trim_unicode_whitespace(text);
    if (trimmed.size() > text.size()) std::abort();
    bool schemed = false;
    for (std::string_view scheme : {"https://", "tls://", "quic://", "h3://", "udp://", "tcp://"})
        schemed = schemed || trimmed.starts_with(scheme);
    if (schemed && address.server.find('/') != std::string::npos) std::abort();
    if (!schemed && (address.type != "udp" || address.server != trimmed)) std::abort();
    if (address.path && (address.type != "https" || !address.path->starts_with('/'))) std::abort();
    if (trimmed.starts_with("https://") &&
        "https://" + address.server + address.path.value_or("") != trimmed)
        std::abort();
    if (!(vpn::parse_dns_url(" \t" + std::string(text) + "\n ") == address)) std::abort();

    if (support::is_valid_utf8(text)) (void)vpn::dns_server_entry("remote", text).dump();
    if (const auto domain = vpn::normalize_domain(text)) {
        if (domain->empty() || domain->find('.') == std::string::npos ||
            domain->find_first_of("/:") != std::string::npos)
            std::abort();
    }
    (void)vpn::is_ip_address(text);
    return 0;
}
