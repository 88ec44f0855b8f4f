// build_singbox_config with 1000 split-tunnelling domains (and Russian bypass on), plus writing
// its text. Prints figures only.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "timing.h"
#include "vpn/core_files.h"
#include "vpn/singbox_config.h"

// The domains carry surrounding blanks, a scheme, capitals, a port and a path, so whatever
// cleaning the builder does on each entry is part of the timed work.
int main() {
    vpn::VpnRoutingOptions routing;
    routing.split_mode = "include";
    routing.bypass_ru = true;
    routing.bittorrent_bypass = true;
    for (int i = 0; i < 1000; ++i) {
        routing.split_domains.push_back(
            fmt::format("  https://www.Site-{}.example.com:443/path ", i));
    }
    for (int i = 0; i < 50; ++i) routing.split_apps.push_back(fmt::format(" app{}.exe ", i));
    const nlohmann::json outbound{
        {"type", "vless"}, {"tag", "proxy"}, {"server", "vpn.example.com"}, {"server_port", 443}};

    // Forwards to bench::measure, which times each round on its own and prints the median, minimum
    // and maximum.
    auto run = [](const char* name, int rounds, auto&& body) {
        bench::measure(name, rounds, body);
    };
    // Every round adds its output size here, and the total is printed as a checksum, so each
    // result is used.
    std::size_t sink = 0;
    run("build_singbox_config, 1000 split domains", 200,
        [&] { sink += vpn::build_singbox_config({outbound}, "vpn.example.com", routing).size(); });
    // Its figure minus the first one gives the cost of writing the text alone.
    run("build_singbox_config + config_file_text", 200, [&] {
        sink +=
            vpn::config_file_text(vpn::build_singbox_config({outbound}, "vpn.example.com", routing))
                .size();
    });
    std::printf("(checksum %zu)\n", sink);
    return 0;
}
