#pragma once
// Reading one named argument out of a command call, with the bridge's own error texts.
//
// Every failure is already wrapped for the reply: "invalid args `<key>` for command `<name>`:
// <text>", where <text> is
// - "command <name> expected a value for key <key> but the IPC call used a bytes payload"
//   when the page sent a raw byte body,
// - "command <name> missing required key <key>" when the arguments are not an object or lack
//   the key,
// - otherwise the value reader's own text (support/json_record.h).
// Commands read their arguments one after another and answer the first failure.
//
//   auto host = shell::read_argument<std::string>(invocation, "host");
//   auto port = shell::read_argument<std::uint16_t>(invocation, "port");
//   auto payload = shell::read_argument(invocation, "payload", vpn_connect_arg_spec);
//   auto targets = shell::read_argument_list(invocation, "targets", ping_arg_spec);
//
// Header-only and free of GTK, so the command bodies and their tests can use it anywhere.
// Pure; never throws on bad input.

#include <fmt/format.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "shell/invocation.h"
#include "support/json_record.h"

namespace shell {

// "invalid args `<key>` for command `<command>`: <text>"
inline std::string argument_error(std::string_view key, std::string_view command,
                                  std::string_view text) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, text);
}

// Reads the argument `key` with any callable `const nlohmann::json&` -> expected<T, string>.
template <class Reader>
auto read_argument_with(const Invocation& invocation, std::string_view key, Reader&& reader)
    -> std::invoke_result_t<Reader&, const nlohmann::json&> {
    using Result = std::invoke_result_t<Reader&, const nlohmann::json&>;
    const std::string_view command = invocation.command;
    if (invocation.raw_body) {
        return Result(std::unexpect,
                      argument_error(key, command,
                                     fmt::format("command {} expected a value for key {} but the "
                                                 "IPC call used a bytes payload",
                                                 command, key)));
    }
    const nlohmann::json& args = invocation.args;
    const auto member = args.is_object() ? args.find(key) : args.end();
    if (!args.is_object() || member == args.end()) {
        return Result(
            std::unexpect,
            argument_error(key, command,
                           fmt::format("command {} missing required key {}", command, key)));
    }
    Result value = reader(*member);
    if (!value) return Result(std::unexpect, argument_error(key, command, value.error()));
    return value;
}

// Reads an argument of a type that support::ValueReader knows (text, u16, i32, ...).
template <class T>
std::expected<T, std::string> read_argument(const Invocation& invocation, std::string_view key) {
    return read_argument_with(
        invocation, key, [](const nlohmann::json& v) { return support::ValueReader<T>::read(v); });
}

// Reads a record argument described by its field table.
template <class R>
std::expected<R, std::string> read_argument(const Invocation& invocation, std::string_view key,
                                            const support::RecordSpec<R>& spec) {
    return read_argument_with(invocation, key, [&spec](const nlohmann::json& v) {
        return support::read_record(v, spec);
    });
}

// Reads an argument that is a JSON array of records ("a sequence").
template <class R>
std::expected<std::vector<R>, std::string> read_argument_list(const Invocation& invocation,
                                                              std::string_view key,
                                                              const support::RecordSpec<R>& spec) {
    return read_argument_with(invocation, key, [&spec](const nlohmann::json& v) {
        return support::read_record_list(v, spec);
    });
}

}  // namespace shell
