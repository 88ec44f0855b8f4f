// Arbitrary bytes as the JSON of a connect payload: both record readers, then the routing
// options that were read through the sing-box configuration builder.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "vpn/core_files.h"
#include "vpn/payload.h"
#include "vpn/singbox_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json value = nlohmann::json::parse(data, data + size, nullptr, false);
    if (value.is_discarded()) return 0;
    if (const auto arg = vpn::read_vpn_connect_arg(value)) {
        const auto doc = vpn::build_singbox_config({}, arg->vless_url, arg->routing);
        (void)vpn::config_file_text(doc);
    } else if (arg.error().empty()) {
        std::abort();
    }
    if (const auto arg = vpn::read_android_vpn_start_arg(value); !arg && arg.error().empty()) {
        std::abort();
    }
    return 0;
}
