// Arbitrary text as Steam's libraryfolders.vdf and as an app manifest. Both readers answer for
// any text; a `"key" "value"` line written from quote-free pieces reads back as that pair; a
// library path written with its backslashes doubled reads back as the path; and a manifest's
// first non-empty installdir and name win over later ones.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/installed_apps.h"

namespace {

// The input cut in two at its first NUL (the second piece empty without one), quotes removed.
std::pair<std::string, std::string> two_pieces(std::string_view bytes) {
    const auto nul = bytes.find('\0');
    auto clean = [](std::string_view s) {
        std::string out;
        for (char c : s)
            if (c != '"' && c != '\n') out += c;
        return out;
    };
    if (nul == std::string_view::npos) return {clean(bytes), {}};
    return {clean(bytes.substr(0, nul)), clean(bytes.substr(nul + 1))};
}

std::string doubled_backslashes(std::string_view path) {
    std::string out;
    for (char c : path) {
        out += c;
        if (c == '\\') out += c;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)device::vdf_library_paths(text);
    (void)device::read_app_manifest(text);

    auto [key, value] = two_pieces(text);
    if (!key.empty()) {
        const auto pair = device::parse_vdf_line("\t\t\"" + key + "\"\t\t\"" + value + "\"\r");
        if (!pair || pair->first != key || pair->second != value) std::abort();
    }

    // A file around the path, its lines also run through the library reader.
    const std::string path = value;
    const std::string file = "\"libraryfolders\"\n{\n" + std::string(text) + "\n\t\"0\"\n\t{\n" +
                             "\t\t\"path\"\t\t\"" + doubled_backslashes(path) + "\"\r\n\t}\n}\n";
    const auto paths = device::vdf_library_paths(file);
    if (paths.empty() || paths.back() != path) std::abort();

    if (!key.empty()) {
        const std::string manifest =
            "\"AppState\"\n{\n\t\"installdir\"\t\t\"\"\n\t\"installdir\"\t\"" + key +
            "\"\n\t\"name\"\t\"" + value + "\"\n\t\"installdir\"\t\"later\"\n}\n";
        const auto read = device::read_app_manifest(manifest);
        if (read.installdir != key) std::abort();
        if (read.name != (value.empty() ? std::nullopt : std::optional<std::string>(value)))
            std::abort();
    }
    return 0;
}
