// Arbitrary text as a Hysteria2 share link; parsed records go through the sing-box builder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vpn/core_files.h"
#include "vpn/links.h"
#include "vpn/outbounds.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto link = vpn::parse_hysteria2_url(text);
    if (!link) {
        const std::string& error = link.error();
        // A failure passes only when its text is one of these four known messages; the first is a
        // prefix followed by details.
        if (!error.starts_with("неверный hysteria2 URL: ") &&
            error != "ожидался hysteria2:// URL" && error != "в hysteria2 URL отсутствует пароль" &&
            error != "в hysteria2 URL отсутствует хост") {
            std::abort();
        }
        return 0;
    }
    // Any accepted link must have a non-empty password and host. It is then built into a
    // configuration and written as text, to catch crashes further on.
    if (link->password.empty() || link->host.empty()) std::abort();
    (void)vpn::config_file_text(vpn::build_hysteria2_config(*link, {}));
    return 0;
}
