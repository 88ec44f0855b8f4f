// Arbitrary bytes as a subscription's sing-box configuration. The patcher answers a document,
// which must serialise, or one of its four error texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vpn/client_config_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    vpn::PatchEnvironment env{{}, "/nonexistent", [](std::string_view) {}};
    const bool kill_switch = size % 2 == 0;
    const auto patched =
        vpn::patch_client_config(text, vpn::ServerEndpoint{"h.example", 443}, kill_switch, env);
    if (!patched) {
        const std::string& error = patched.error();
        if (!error.starts_with("не JSON: ") && error != "ожидался JSON-объект" &&
            error != "нет outbounds" && error != "нет route") {
            std::abort();
        }
        return 0;
    }
    if (!patched->is_object() || !patched->contains("inbounds")) std::abort();
    (void)vpn::config_file_text(*patched);
    return 0;
}
