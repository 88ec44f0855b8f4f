#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(Bridge, RepliesTravelAsOneEnvelope) {
    const shell::Payload status = shell::Payload::parse(
        R"({"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null})");
    EXPECT_EQ(
        shell::reply_envelope(status),
        R"({"ok":{"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null}})");
    EXPECT_EQ(shell::reply_envelope(shell::Payload()), R"({"ok":null})");
    EXPECT_EQ(shell::reply_envelope(std::unexpected(std::string("Command x\"y not found"))),
              R"({"err":"Command x\"y not found"})");
    // Invalid UTF-8 in an error text must not stop the reply.
    const auto broken = shell::reply_envelope(std::unexpected(std::string("bad \xff byte")));
    EXPECT_TRUE(broken.starts_with(R"({"err":"bad )")) << broken;
}

// A reply travels as a text the page's engine keeps until it collects it: all ASCII, it is kept
// at one byte a character (one character beyond Latin-1 would make it two for the whole
// text). The page reads the same value back.
TEST(Bridge, AReplyTextIsAsciiAndReadsBackTheSameValue) {
    shell::Payload servers = shell::Payload::array();
    servers.push_back({{"label", "DE Frankfurt"}, {"flagEmoji", "\U0001F1E9\U0001F1EA"}});
    servers.push_back({{"label", "Zürich \u2028 東京"}, {"ms", 12}});
    const auto text = shell::reply_envelope(servers);
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    })) << text;
    EXPECT_EQ(shell::Payload::parse(text), (shell::Payload{{"ok", servers}}));
    const auto error = shell::reply_envelope(std::unexpected(std::string("kein Schlüssel")));
    EXPECT_EQ(error, R"({"err":"kein Schl\u00fcssel"})");
}

TEST(Bridge, EventScriptQuotesNameAndPayload) {
    shell::Payload payload;
    payload["line"] = "</script>\u2028'";
    EXPECT_EQ(shell::event_script("vpn://log", payload),
              "window.__VELMORIAN__ && window.__VELMORIAN__.__deliver(\"vpn://log\", "
              "{\"line\":\"</script>\u2028'\"});");
    EXPECT_EQ(shell::event_script("a\"b", shell::Payload()),
              "window.__VELMORIAN__ && window.__VELMORIAN__.__deliver(\"a\\\"b\", null);");
}

TEST(Bridge, EventsOfOneNameTravelAsOneArray) {
    const std::vector<shell::Payload> lines = {shell::Payload("a \"b\""),
                                               shell::Payload("</script>")};
    EXPECT_EQ(shell::events_script("vpn://log", lines),
              "window.__VELMORIAN__ && window.__VELMORIAN__.__deliver_all(\"vpn://log\", "
              "[\"a \\\"b\\\"\",\"</script>\"]);");
    // The page's side hands each element to the listeners as its own event.
    EXPECT_NE(shell::bridge_script().find("__deliver_all: deliverAll"), std::string_view::npos);
}

}  // namespace
