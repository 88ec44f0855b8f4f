// Arbitrary bytes through the configuration text reader, checked against nlohmann's parser:
// wherever the library accepts a text, the reader gives the same value (nesting beyond the
// reader's limit aside); wherever the library rejects one, the reader does too. The library
// takes a NUL byte for the end of the text, while the reader rejects anything after the value,
// so texts holding NUL are only checked for not crashing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "vpn/config_text_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto ours = vpn::read_config_text(text);
    if (text.find('\0') != std::string_view::npos) return 0;
    nlohmann::json theirs;
    bool accepted = true;
    try {
        theirs = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception&) {
        accepted = false;
    }
    if (ours) {
        if (!accepted || *ours != theirs || ours->dump() != theirs.dump()) std::abort();
    } else if (accepted && !ours.error().starts_with("recursion limit exceeded")) {
        std::abort();
    }
    return 0;
}
