#pragma once
// One command call from the page, as the bridge hands it to the program's dispatcher.

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/app_handle.h"

namespace shell {

// The answer of a command: a JSON value, or an error text (sent to the page as a JSON string).
using Reply = std::expected<Payload, std::string>;

struct Invocation {
    std::string command;
    // The parsed argument object (any JSON value the page sent; commands read it by key).
    nlohmann::json args = nlohmann::json::object();
    // The page sent a raw byte body instead of JSON arguments.
    bool raw_body = false;
    // Takes exactly one answer; callable from any thread. The shell turns a second call into a
    // no-op, and a reply never sent (dropped invocation) into an error answer.
    std::function<void(Reply)> reply;
};

}  // namespace shell
