// Arbitrary bytes as the core's statistics answer. The reader gives two counters for any body;
// the first 16 bytes also make two counters that, written into an answer around the rest of the
// bytes (as a text member), must come back exactly, and negated must read as 0.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "vpn/traffic.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)vpn::parse_traffic_answer(bytes);
    if (size < 16) return 0;

    std::uint64_t up = 0;
    std::uint64_t down = 0;
    std::memcpy(&up, data, sizeof up);
    std::memcpy(&down, data + 8, sizeof down);
    const std::string rest = nlohmann::json(std::string(bytes.substr(16)))
                                 .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const std::string body = "{\"connections\":" + rest + ",\"uploadTotal\":" + std::to_string(up) +
                             ",\"downloadTotal\":" + std::to_string(down) + "}";
    if (!(vpn::parse_traffic_answer(body) == vpn::TrafficCounters{up, down})) std::abort();

    if (up == 0 || down == 0) return 0;
    const std::string negative = "{\"uploadTotal\":-" + std::to_string(up) +
                                 ",\"downloadTotal\":" + std::to_string(down) + ".5}";
    if (!(vpn::parse_traffic_answer(negative) == vpn::TrafficCounters{})) std::abort();
    return 0;
}
