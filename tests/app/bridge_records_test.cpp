// The records the back end sends over the bridge, against the fixture files the front end's tests
// read (ui/test/fixtures/bridge): each record built here with the code that sends it must be the
// fixture's line to the byte, key order included.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "device/identity.h"
#include "device/installed_apps.h"
#include "device/latency.h"
#include "device/updater.h"
#include "fakes/recording_app_handle.h"
#include "vpn/state.h"
#include "vpn/traffic.h"

namespace {

// The records of one fixture file, one per line between the brackets, without the separating
// commas.
std::vector<std::string> fixture_records(const std::string& name) {
    // The path comes from the source-directory macro set at build time. A missing file fails the
    // check here and yields no records, so the comparison that follows fails too.
    std::ifstream in(std::string(VELMORIAN_SOURCE_DIR) + "/ui/test/fixtures/bridge/" + name);
    EXPECT_TRUE(in) << name;
    std::vector<std::string> records;
    std::string line;
    while (std::getline(in, line)) {
        // Bracket lines and blank lines are skipped, so each record must sit whole on one line.
        if (line == "[" || line == "]" || line.empty()) continue;
        // Only the one trailing separator is dropped; commas inside a record stay.
        if (line.back() == ',') line.pop_back();
        records.push_back(line);
    }
    return records;
}

// Turns payloads into their text form so they can be compared with fixture lines as plain strings.
std::vector<std::string> dumped(const std::vector<shell::Payload>& payloads) {
    std::vector<std::string> out;
    for (const auto& p : payloads) out.push_back(p.dump());
    return out;
}

TEST(BridgeRecords, StatusRecordsAreTheFixtureLines) {
    using vpn::Phase;
    // Four statuses: the default (disconnected), connecting without a start time, connected with
    // one, and an error with its text. Their order must match the fixture's lines.
    const std::vector<vpn::VpnStatus> statuses = {
        {},
        {Phase::Connecting, "Германия — Франкфурт", std::nullopt, std::nullopt},
        {Phase::Connected, "NL-1", 1767225600000ULL, std::nullopt},
        {Phase::Error, "NL-1", std::nullopt,
         "sing-box остановился (exit code: 1): FATAL[0000] start service: initialize inbound[0]: "
         "configure tun interface: operation not permitted"},
    };
    std::vector<shell::Payload> payloads;
    std::vector<std::string> replies;
    for (const auto& s : statuses) {
        payloads.push_back(vpn::status_payload(s));
        // The command reply must be the same text as the dumped event payload.
        replies.push_back(vpn::status_reply_text(s));
    }
    EXPECT_EQ(dumped(payloads), fixture_records("vpn_status.json"));
    EXPECT_EQ(replies,
              fixture_records("vpn_status.json"));  // the command replies are the same text
}

TEST(BridgeRecords, DeviceRecordsAreTheFixtureLines) {
    EXPECT_EQ(dumped({device::to_json(device::DeviceNameInfo{"linux", "Linux workstation"})}),
              fixture_records("device_name.json"));
    EXPECT_EQ(dumped({device::to_json(device::DeviceMeta{"linux", "Debian GNU/Linux 12 (bookworm)",
                                                         "ThinkPad T14 Gen 3",
                                                         "Velmorian/0.3.2 (linux)"})}),
              fixture_records("device_meta.json"));
    // to_json of a list gives a list of payloads, one fixture line per app.
    EXPECT_EQ(dumped(device::to_json(std::vector<device::InstalledApp>{
                  {"Telegram Desktop", "telegram-desktop", "/usr/bin/telegram-desktop"},
                  {"Counter-Strike 2", "cs2",
                   "/home/user/.local/share/Steam/steamapps/common/Counter-Strike Global "
                   "Offensive/game/bin/linuxsteamrt64/cs2"},
              })),
              fixture_records("installed_apps.json"));
}

TEST(BridgeRecords, CounterAndProbeRecordsAreTheFixtureLines) {
    // One record of zeros and one of non-zero counters.
    EXPECT_EQ(dumped({vpn::traffic_payload({0, 0}), vpn::traffic_payload({1048576, 73400320})}),
              fixture_records("traffic.json"));
    // A ping with a latency and one with none.
    EXPECT_EQ(dumped({device::to_json(device::PingResult{"nl-1.example.net", 42u}),
                      device::to_json(device::PingResult{"203.0.113.7", std::nullopt})}),
              fixture_records("ping_results.json"));
    // 0 %, part-way, done, and a download whose size cannot be known.
    std::vector<shell::Payload> progress;
    // Totals of 1000 with 0, 575 and 1000 bytes written, then an unknown total with 4096 written.
    for (auto [total, written] :
         std::vector<std::pair<std::optional<std::uint64_t>, std::uint64_t>>{
             {1000, 0}, {1000, 575}, {1000, 1000}, {std::nullopt, 4096}})
        progress.emplace_back(device::progress_percent(total, written));
    EXPECT_EQ(dumped(progress), fixture_records("update_progress.json"));
}

TEST(BridgeRecords, LogLinesTravelAsPlainStrings) {
    fakes::RecordingAppHandle app;
    const auto lines = fixture_records("vpn_log.json");
    // Each fixture line is parsed as a JSON string and emitted as a log line. The recorded events
    // must dump back to the very same lines.
    for (const auto& record : lines)
        vpn::emit_vpn_log(app, shell::Payload::parse(record).get<std::string>());
    std::vector<std::string> sent;
    for (const auto& e : app.events_named("vpn://log")) sent.push_back(e.payload.dump());
    EXPECT_EQ(sent, lines);
}

}  // namespace
