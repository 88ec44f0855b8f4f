// Arbitrary bytes -> JSON -> the record reader and the command-argument reader. Every outcome
// must be a value or one non-empty error text; crashes, sanitizer reports and exceptions are
// findings. The UTF-8 helpers get the raw bytes too, with their invariants checked.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/arguments.h"
#include "support/json_record.h"
#include "support/text.h"

namespace {

// Read through routing_spec, both on its own and nested in Connect.
struct Routing {
    bool bypass_ru = false;
    bool kill_switch = false;
    std::string dns_mode;
    std::vector<std::string> split_domains;
    std::vector<std::string> split_apps;
};

// Both fields are marked Required::yes in target_spec.
struct Target {
    std::string host;
    std::uint16_t port = 0;
};

// Shaped like a connect argument: scalars, optionals, a nested record and a list of nested
// records, so the reader meets each kind of field.
struct Connect {
    std::int32_t tun_fd = 0;
    std::string vless_url;
    std::optional<std::string> server_label;
    Routing routing;
    std::optional<std::string> client_config;
    std::vector<Target> targets;
};

const support::RecordSpec<Routing> routing_spec{
    "VpnRoutingOptions",
    {support::field("bypass_ru", &Routing::bypass_ru),
     support::field("kill_switch", &Routing::kill_switch),
     support::field("dns_mode", &Routing::dns_mode),
     support::field("split_domains", &Routing::split_domains),
     support::field("split_apps", &Routing::split_apps)}};

const support::RecordSpec<Target> target_spec{
    "PingArg",
    {support::field("host", &Target::host, support::Required::yes),
     support::field("port", &Target::port, support::Required::yes)}};

// This spec uses Required::yes, Required::in_array, nested and nested_list, so one value exercises
// every field mode used here.
const support::RecordSpec<Connect> connect_spec{
    "VpnConnectArg",
    {support::field("tun_fd", &Connect::tun_fd, support::Required::yes),
     support::field("vless_url", &Connect::vless_url, support::Required::yes),
     support::field("server_label", &Connect::server_label, support::Required::in_array),
     support::nested("routing", &Connect::routing, routing_spec),
     support::field("client_config", &Connect::client_config),
     support::nested_list("targets", &Connect::targets, target_spec)}};

// Only failures are checked, and each must carry a non-empty error text; values that were read are
// not inspected.
template <class T>
void check(const std::expected<T, std::string>& result) {
    if (!result && result.error().empty()) std::abort();
}

// The lossy text must always be valid UTF-8, and must equal the input when the input already is.
// Trimming never grows the text. The cut limit is the first byte, 0 to 255 (a first byte 0x41
// gives 65), and the cut must fit it and stay valid.
void check_text_helpers(std::string_view bytes) {
    const std::string lossy = support::utf8_lossy(bytes);
    if (!support::is_valid_utf8(lossy)) std::abort();
    if (support::is_valid_utf8(bytes) && lossy != bytes) std::abort();
    const auto trimmed = support::trim_unicode_whitespace(bytes);
    if (trimmed.size() > bytes.size()) std::abort();
    const std::size_t limit = bytes.empty() ? 0 : static_cast<unsigned char>(bytes[0]);
    const auto cut = support::cut_utf8_bytes(lossy, limit);
    if (cut.size() > limit || !support::is_valid_utf8(cut)) std::abort();
    if (!support::is_valid_utf8(support::utf8_lower(bytes))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_text_helpers(bytes);

    // With exceptions off, invalid JSON comes back as a discarded value and ends the input.
    const nlohmann::json value = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 0;

    if (support::describe_json_value(value).empty()) std::abort();
    check(support::read_record(value, connect_spec));
    check(support::read_record(value, routing_spec));
    check(support::read_record_list(value, target_spec));

    // The whole parsed value becomes the arguments, so each named argument below is read from
    // whatever that value holds.
    shell::Invocation invocation;
    invocation.command = "vpn_connect";
    invocation.args = value;
    check(shell::read_argument(invocation, "payload", connect_spec));
    check(shell::read_argument_list(invocation, "targets", target_spec));
    check(shell::read_argument<std::uint16_t>(invocation, "port"));
    check(shell::read_argument<std::string>(invocation, "host"));
    // Reads "host" a second time with raw_body set, so that branch of read_argument runs on the
    // same value.
    invocation.raw_body = true;
    check(shell::read_argument<std::string>(invocation, "host"));
    return 0;
}
