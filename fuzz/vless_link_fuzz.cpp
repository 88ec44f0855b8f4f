// Arbitrary text as a VLESS share link, and every record that parses through both builders that
// consume it. A parse yields a record with a user name and a host, or one of the parser's texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vpn/core_files.h"
#include "vpn/links.h"
#include "vpn/outbounds.h"
#include "vpn/xray_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = vpn::parse_vless_url(text);
    if (!link) {
        const std::string& error = link.error();
        if (!error.starts_with("неверный VLESS URL: ") && error != "ожидался vless:// URL" &&
            error != "в VLESS URL отсутствует UUID" && error != "в VLESS URL отсутствует хост") {
            std::abort();
        }
        return 0;
    }
    if (link->uuid.empty() || link->host.empty()) std::abort();
    if (const auto doc = vpn::build_vless_config(*link, {})) {
        (void)vpn::config_file_text(*doc);
    } else if (doc.error().empty()) {
        std::abort();
    }
    (void)vpn::config_file_text(vpn::build_xray_config(*link, 1080, {"u", "p"}));
    return 0;
}
