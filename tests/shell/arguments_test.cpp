#include "shell/arguments.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

struct Target {
    std::string host;
    std::uint16_t port = 0;
};

const support::RecordSpec<Target> target_spec{
    "Target",
    {support::field("host", &Target::host, support::Required::yes),
     support::field("port", &Target::port, support::Required::yes)}};

shell::Invocation call(std::string command, json args, bool raw_body = false) {
    shell::Invocation invocation;
    invocation.command = std::move(command);
    invocation.args = std::move(args);
    invocation.raw_body = raw_body;
    return invocation;
}

TEST(ReadArgument, TakesTheValueOfTheKey) {
    const auto invocation =
        call("ping_host", json::parse(R"({"host":"a.example","port":443,"state":1})"));
    EXPECT_EQ(shell::read_argument<std::string>(invocation, "host"), "a.example");
    EXPECT_EQ(shell::read_argument<std::uint16_t>(invocation, "port"), 443);
}

struct FailureCase {
    const char* name;
    shell::Invocation invocation;
    const char* key;
    const char* expected;
};

TEST(ReadArgument, FailuresAreWrappedWithKeyAndCommand) {
    const FailureCase cases[] = {
        {"empty object", call("vpn_connect", json::object()), "payload",
         "invalid args `payload` for command `vpn_connect`: command vpn_connect missing required "
         "key payload"},
        {"args not an object", call("ping_host", json::array({"a", 1})), "host",
         "invalid args `host` for command `ping_host`: command ping_host missing required key "
         "host"},
        {"args null", call("ping_host", json()), "host",
         "invalid args `host` for command `ping_host`: command ping_host missing required key "
         "host"},
        {"key differs in case", call("ping_host", json{{"Host", "a"}}), "host",
         "invalid args `host` for command `ping_host`: command ping_host missing required key "
         "host"},
        {"raw body", call("get_app_icon", json{{"path", "/x"}}, true), "path",
         "invalid args `path` for command `get_app_icon`: command get_app_icon expected a value "
         "for key path but the IPC call used a bytes payload"},
        {"port out of range", call("ping_host", json{{"host", "h"}, {"port", 70000}}), "port",
         "invalid args `port` for command `ping_host`: invalid value: integer `70000`, expected "
         "u16"},
        {"negative port", call("ping_host", json{{"host", "h"}, {"port", -1}}), "port",
         "invalid args `port` for command `ping_host`: invalid value: integer `-1`, expected u16"},
        {"port as text", call("ping_host", json{{"host", "h"}, {"port", "80"}}), "port",
         "invalid args `port` for command `ping_host`: invalid type: string \"80\", expected u16"},
        {"host null", call("ping_host", json{{"host", nullptr}}), "host",
         "invalid args `host` for command `ping_host`: invalid type: null, expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = c.key;
        std::optional<std::string> error;
        if (key == "port") {
            const auto port = shell::read_argument<std::uint16_t>(c.invocation, key);
            if (!port) error = port.error();
        } else {
            const auto text = shell::read_argument<std::string>(c.invocation, key);
            if (!text) error = text.error();
        }
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(*error, c.expected);
    }
}

TEST(ReadArgument, RecordArgumentPassesTheReadersTextThrough) {
    const auto ok = call("probe", json::parse(R"({"target":{"host":"h","port":1}})"));
    const auto target = shell::read_argument(ok, "target", target_spec);
    ASSERT_TRUE(target.has_value()) << target.error();
    EXPECT_EQ(target->host, "h");
    EXPECT_EQ(target->port, 1);

    const auto text = call("probe", json::parse(R"({"target":"h:1"})"));
    EXPECT_EQ(shell::read_argument(text, "target", target_spec).error(),
              "invalid args `target` for command `probe`: invalid type: string \"h:1\", expected "
              "struct Target");
}

TEST(ReadArgument, RecordListArgument) {
    const auto ok =
        call("ping_servers", json::parse(R"({"targets":[{"host":"a","port":1},["b",2]]})"));
    const auto targets = shell::read_argument_list(ok, "targets", target_spec);
    ASSERT_TRUE(targets.has_value()) << targets.error();
    ASSERT_EQ(targets->size(), 2u);
    EXPECT_EQ((*targets)[1].host, "b");
    EXPECT_EQ((*targets)[1].port, 2);

    EXPECT_EQ(shell::read_argument_list(call("ping_servers", json{{"targets", 5}}), "targets",
                                        target_spec)
                  .error(),
              "invalid args `targets` for command `ping_servers`: invalid type: integer `5`, "
              "expected a sequence");
    EXPECT_EQ(shell::read_argument_list(
                  call("ping_servers", json::parse(R"({"targets":[{"host":"a"}]})")), "targets",
                  target_spec)
                  .error(),
              "invalid args `targets` for command `ping_servers`: missing field `port`");
    EXPECT_EQ(shell::read_argument_list(call("ping_servers", json::parse(R"({"targets":[["a"]]})")),
                                        "targets", target_spec)
                  .error(),
              "invalid args `targets` for command `ping_servers`: invalid length 1, expected "
              "struct Target with 2 elements");
}

TEST(ReadArgument, CustomReader) {
    const auto invocation = call("open_external", json{{"url", "https://x"}});
    auto length = shell::read_argument_with(
        invocation, "url", [](const json& v) -> std::expected<std::size_t, std::string> {
            if (!v.is_string()) return std::unexpected(std::string("nope"));
            return v.get_ref<const std::string&>().size();
        });
    EXPECT_EQ(length, 9u);
    auto failing = shell::read_argument_with(
        invocation, "url",
        [](const json&) -> std::expected<int, std::string> { return std::unexpected("bad"); });
    EXPECT_EQ(failing.error(), "invalid args `url` for command `open_external`: bad");
}

}  // namespace
